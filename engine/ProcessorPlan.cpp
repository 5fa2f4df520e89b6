#include "ProcessorPlan.h"

#include <algorithm>
#include <cmath>

#include "neural/SpectrumPacking.h"

namespace orvan {

namespace {

// A real transform of N points, forward or inverse, per N log2 N, in
// multiply-add equivalents.
constexpr double kTransformPrice = 1.5;

// A frame handed to the workers of a stem separator and back, per worker:
// the wake-up, the wait and what the workers spin away between frames (about
// 25 us of CPU on the machines measured).
constexpr double kHandOffCalls = 1000.0;

// Frames that may wait for a model beyond its latency before the oldest are
// dropped (the processor's limit).
constexpr double kFramesBeyondLatency = 64.0;

constexpr double kCeiling = 4.0e18;

std::int64_t saturated(double value) { return static_cast<std::int64_t>(std::min(value, kCeiling)); }

// Channels of the spectra a model's output slice unpacks into.
double outputChannels(const NeuralModel<float>& model) {
  const PackingTraits* traits = findPackingTraits(model.header().outputPackingFormat);
  const double columns = static_cast<double>(model.plan().output().output.columns);
  return traits != nullptr && traits->partsInColumns == 2 ? std::ceil(columns / 2.0) : columns;
}

PackingLayout layoutOf(const ModelHeader& header) {
  return {header.numOfBins, header.splitBin, header.groupSize};
}

// Packing the model's frame (a processor only takes models whose formats it
// can pack and unpack).
Work packing(const NeuralModel<float>& model) {
  const ModelHeader& header = model.header();
  return packingWork(*findPackingTraits(header.inputPackingFormat), layoutOf(header), header.numOfFeatures,
                     header.numOfInputChannels);
}

// Shaping a spectrum of n complex values by a sensitivity: magnitudes and
// phases, the curve's steps, back to Cartesian form.
Work shaping(double n) { return elementWise(static_cast<std::int64_t>(2.0 * n), 8.0, 10.0); }

}  // namespace

double ProcessorPlan::leastWorkPerSecond(const NeuralModel<float>& model) {
  const ModelHeader& header = model.header();
  if (header.hopSize < 1) return 0.0;
  const double perFrame = packing(model).price() + model.plan().workPerFrame();
  return perFrame * header.sampleRate / header.hopSize / 2.0;
}

ProcessorPlan::ProcessorPlan(const std::vector<NeuralModel<float>>& models, const Host& host) {
  if (models.empty() || host.hopSize < 1 || host.channels < 1) return;
  const double channels = host.channels, n = host.fftSize, w = host.windowSize;
  const double bins = std::floor(n / 2.0) + 1.0;
  const double spectrum = channels * bins;  // complex values of a host frame
  frameRate = host.sampleRate / host.hopSize;
  const auto values = [](double count) { return static_cast<std::int64_t>(count); };

  // The STFT: the frame windowed into the transform buffer, both transforms,
  // the synthesis window and the overlap-add.
  Work work = elementWise(values(channels * w), 3.0) + elementWise(values(channels * n), 3.0);
  work.multiplyAdds += 2.0 * channels * kTransformPrice * n * std::log2(std::max(n, 2.0));
  work.calls += 12.0 * channels;
  // The host's audio arrives a hop at a time, so a frame is read out of W / H
  // pieces of the input queue.
  work.calls += 0.4 * std::ceil(w / host.hopSize);
  double floats = channels * (4.0 * w + 3.0 * n);  // frame, buffers, windows, frames being added
  double complexValues = 2.0 * spectrum;           // the spectrum and the one returned

  double largestLag = 0.0, largestLatency = 0.0;
  for (const NeuralModel<float>& model : models) {
    largestLag = std::max(largestLag, model.plan().output().flow.lag);
    largestLatency = std::max(largestLatency, static_cast<double>(model.header().latencyInFrames));
  }
  const double mostFramesWaiting = largestLatency + kFramesBeyondLatency + 1.0;
  const double historyFrames = std::min(std::ceil(largestLag) + 2.0, mostFramesWaiting);
  complexValues += historyFrames * spectrum;

  const bool mask = models.front().header().skipSensitivity == 0;
  if (models.size() > 1) work.calls += kHandOffCalls * static_cast<double>(models.size());
  double busses = 0.0;
  for (const NeuralModel<float>& model : models) {
    const ModelHeader& header = model.header();
    const ModelPlan& plan = model.plan();
    const double in = header.numOfInputChannels, out = header.numOfOutputChannels;
    const double modelBusses = std::max(0, header.numOfOutputBusses);
    const double unpacked = outputChannels(model);
    const double slices = plan.output().flow.rate.value();
    const double slicesAtOnce =
        std::ceil(plan.output().flow.rate.value() + plan.output().flow.lead + plan.output().flow.lag);
    busses += modelBusses;
    if (slicesAtOnce * unpacked * bins > static_cast<double>(kMaxUnpackedValues)) unpackingFits = false;

    // The frame adapted to the model's channels, packed, run and unpacked
    // (bins beyond the model's carry the smoothed magnitude of its top bins),
    // and its buses split out.
    if (in != channels) work += elementWise(values(2.0 * (spectrum + in * bins)), 1.0);
    work += packing(model);
    work.multiplyAdds += plan.workPerFrame();
    work += unpackingWork(*findPackingTraits(header.outputPackingFormat), layoutOf(header), slices * unpacked,
                          bins);
    work += elementWise(values(2.0 * modelBusses * out * bins), 1.0);
    work.calls += 10.0 + 3.0 * unpacked;

    floats += static_cast<double>(plan.keptElements()) + 3.0 * bins;  // and the sensitivity scratch
    complexValues += std::max(0, header.numOfHistoryFrames) * in * std::max(0, header.numOfBins);
    complexValues += in * bins + slicesAtOnce * unpacked * bins;  // the adapted frame, the output
    const double busFrames =
        std::min(std::ceil(plan.output().flow.lead + largestLag) + 2.0, mostFramesWaiting);
    complexValues += modelBusses * (busFrames + 1.0) * out * bins;  // queued and split bus frames
    complexValues += 2.0 * modelBusses * spectrum;                  // shaped frames
  }

  // Every bus, the residual's included: adapted to the host's channels,
  // shaped (mask mode), scaled and mixed; the mask applied to the input.
  for (double bus = 0.0; bus <= busses; ++bus) {
    work += elementWise(values(2.0 * spectrum), 3.0);
    if (mask) work += shaping(spectrum);
    work.calls += 4.0;
  }
  work += elementWise(values(2.0 * spectrum), 3.0);
  complexValues += 6.0 * spectrum;  // the sum, the mix, the residual and their scratch
  work.calls += 50.0;

  perFrame = work.price();
  keptBytes = saturated(4.0 * floats + 8.0 * complexValues);
}

}  // namespace orvan
