#pragma once
// ProcessorPlan: what a processor of some models costs at one host format,
// from the models' plans: multiply-add equivalents per second of host audio
// and the bytes it keeps. Per frame (one hop of host audio) it counts the
// STFT (a forward transform per host channel and an inverse per output
// channel, at the scaled FFT size, with the windowing around them), every
// model's packing, layers and unpacking, and the shaping, gain and mix of
// every bus (the residual's included) over every bin of the host's channels.
// The processor refuses, at creation and in setFormat, a format at which
// either passes its bound, and sizes the sample-block cache from the bytes.

#include <cstdint>
#include <vector>

#include "neural/NeuralModel.h"

namespace orvan {

class ProcessorPlan {
 public:
  // The most a second of host audio may cost, in multiply-add equivalents:
  // at this many a second a model of any shape still runs faster than real
  // time on one core of the machines the library was measured on, while the
  // demo's noise gate and a 12-million multiply-add encoder/decoder stay more
  // than ten times below it.
  static constexpr double kMaxWorkPerSecond = 18.0e9;
  // The most memory a processor may keep: its frames, queues and scratch and
  // what its models' layers hold (1 GiB; an FFT of 2^20 points keeps about
  // 630 MiB on eight channels).
  static constexpr std::int64_t kMaxBytes = std::int64_t{1} << 30;
  // The longest latency a model may have: no plug-in host can wait longer.
  static constexpr double kMaxLatencySeconds = 10.0;
  // Probing a model at creation may cost what this many seconds of audio at
  // the work bound would: a model whose plan says it needs more frames than
  // that for every layer to deliver is refused unrun.
  static constexpr double kMaxProbeSeconds = 2.0;

  // The host side of a processor: its channels and rate, and the models'
  // blocking scaled to that rate.
  struct Host {
    int channels = 0;
    double sampleRate = 0.0;
    int fftSize = 0;
    int windowSize = 0;
    int hopSize = 0;
  };

  ProcessorPlan() = default;
  // The plan of a processor of models (loaded, agreeing on blocking and
  // formats, each emitting one output slice per frame) at host.
  ProcessorPlan(const std::vector<NeuralModel<float>>& models, const Host& host);

  // The least a model's frames cost a second at any host: its packing and
  // layers at half its own frame rate, the lowest a host rate gives it.
  static double leastWorkPerSecond(const NeuralModel<float>& model);

  double workPerFrame() const { return perFrame; }
  double workPerSecond() const { return perFrame * frameRate; }
  // Bytes of the frames, queues and scratch the processor keeps, and of
  // what its models hold (their weights aside); saturates at 2^62.
  std::int64_t bytes() const { return keptBytes; }
  // Whether both stay within their bounds, and no model's output for a frame
  // unpacks into more values than the frame step takes (kMaxUnpackedValues).
  bool fits() const {
    return workPerSecond() <= kMaxWorkPerSecond && keptBytes <= kMaxBytes && unpackingFits;
  }

 private:
  double perFrame = 0.0;
  double frameRate = 0.0;
  std::int64_t keptBytes = 0;
  bool unpackingFits = true;
};

}  // namespace orvan
