// The engine's real-time factor, driven through the C interface the way a host
// drives it: 48 kHz audio in blocks of 512 samples, each followed by reading
// back what is pending. The counter "rtf" is seconds of audio processed per
// second of CPU time; the CPU time is the whole process's, so the stem
// separator's workers count. Time per iteration is one block.
//
// The models are pass-through graphs ("input" feeds "output") at FFT 1024,
// window 1024 and hop 256, so the figure is the engine's own cost: framing,
// transforms, packing, the sensitivity curve (mask mode), the mix and, with
// three models, the worker pool. Arguments: channels, and mask: 0 for direct
// mode, 1 for mask mode with every sensitivity at 0, 2 for mask mode with
// every bus's sensitivity at 50 (the curve then really reshapes magnitudes).

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "OrvanEngine.h"
#include "support/AllocationCounter.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace {

using orvan::test::ModelFileWriter;
using orvan::test::Packing;
using orvan::test::TempFolder;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFft = 1024;
constexpr int kSignalLength = 1 << 16;  // samples per channel the blocks cycle through

std::string writePassThroughModel(const TempFolder& folder, const std::string& bus, int channels, bool mask) {
  ModelFileWriter w;
  w.sampleRate(kRate)
      .inputChannels(channels)
      .outputChannels(channels)
      .inputPacking(Packing::complex(kFft / 2 + 1))
      .skipSensitivity(mask ? 0 : 1)
      .busNames({bus, "Residual"})
      .fftSize(kFft)
      .windowSize(kFft)
      .hopSize(kFft / 4);
  w.output("input");
  const std::string path = folder.file(bus + ".model");
  w.write(path);
  return path;
}

void runEngine(benchmark::State& state, const std::vector<std::string>& busNames) {
  const int channels = static_cast<int>(state.range(0));
  const bool mask = state.range(1) != 0;
  TempFolder folder;
  std::vector<std::string> paths;
  for (const std::string& bus : busNames) paths.push_back(writePassThroughModel(folder, bus, channels, mask));
  std::vector<const char*> rawPaths;
  for (const std::string& path : paths) rawPaths.push_back(path.c_str());
  void* processor = rawPaths.size() == 1 ? orvanCreateProcessor(rawPaths[0], channels, kRate)
                                         : orvanCreateStemSeparator(static_cast<int>(rawPaths.size()),
                                                                    rawPaths.data(), channels, kRate);
  if (processor == nullptr) {
    state.SkipWithError("the library refused the benchmark's models");
    return;
  }
  if (state.range(1) == 2) {
    for (int bus = 0; bus < orvanGetNumOfOutputBusses(processor); ++bus)
      orvanSetParameterValue(processor, ORVAN_PARAM_BUS_SENSITIVITY + bus, 50.0f);
  }

  // Tones over a little noise, different per channel; a host block is a
  // window onto it that moves on with every call.
  std::vector<std::vector<float>> signal(static_cast<std::size_t>(channels),
                                         std::vector<float>(kSignalLength));
  unsigned noise = 12345u;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < kSignalLength; ++i) {
      noise = noise * 1664525u + 1013904223u;
      signal[c][i] = 0.4f * std::sin(0.031f * float(i) * float(c + 1)) +
                     0.05f * (float(noise >> 8) / 16777216.0f - 0.5f);
    }
  }
  std::vector<std::vector<float>> output(static_cast<std::size_t>(channels), std::vector<float>(2 * kBlock));
  std::vector<const float*> in(static_cast<std::size_t>(channels));
  std::vector<float*> out(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) out[c] = output[c].data();

  int position = 0;
  const orvan::test::AllocationCounter allocations;
  for (auto _ : state) {
    for (int c = 0; c < channels; ++c) in[c] = signal[c].data() + position;
    position = (position + kBlock) % kSignalLength;
    orvanAddAudio(processor, in.data(), kBlock);
    const int pending = orvanGetNumOfPendingSamples(processor);
    if (pending > 2 * kBlock || !orvanGetAudio(processor, out.data(), pending)) {
      state.SkipWithError("the processor did not return whole blocks");
      break;
    }
    benchmark::DoNotOptimize(output[0].data());
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations.calls()), benchmark::Counter::kAvgIterations);
  state.counters["rtf"] = benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
  orvanDeleteProcessor(processor);
}

void BM_PassThroughModel(benchmark::State& state) { runEngine(state, {"Processed"}); }
BENCHMARK(BM_PassThroughModel)
    ->ArgsProduct({{1, 2}, {2, 1, 0}})
    ->ArgNames({"channels", "mask"})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void BM_StemSeparator(benchmark::State& state) { runEngine(state, {"Vocals", "Drums", "Bass"}); }
BENCHMARK(BM_StemSeparator)
    ->ArgsProduct({{1, 2}, {2, 1, 0}})
    ->ArgNames({"channels", "mask"})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
