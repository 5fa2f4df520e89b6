// The engine driven through the C interface the way a host drives it: 48 kHz
// audio in blocks, each followed by reading back what is pending. Time per
// iteration is one block; CPU time is the whole process's, so a stem
// separator's workers count. Counters: "rtf", seconds of audio processed per
// second of CPU; "allocs", allocator calls per block on every thread.
//
// Pass-through models ("input" feeds "output", FFT 1024, window 1024, hop 256)
// show the engine's own cost: framing, transforms, packing, the sensitivity
// curve (mask mode), the mix and, with several models, the worker pool's
// hand-off. The encoder/decoder model (tests/support/EncoderDecoderModel.h,
// about 12 M multiply-adds a frame) shows a realistic stem separator, and how
// much of its CPU goes beyond its models' layer work.
//
//   BM_PassThroughModel    channels, mask: 0 direct mode, 1 mask mode with
//                          every sensitivity at 0, 2 mask mode with every
//                          bus's sensitivity at 50 (the curve reshapes)
//   BM_StemSeparator       models (pass-through, mask mode, stereo)
//   BM_AddCallLatency      models; 128-sample blocks, each add call timed on
//                          its own: "p50_us", "p99_us", "max_us"
//   BM_EncoderDecoderStem  models (encoder/decoder, stereo, 512-sample blocks,
//                          one frame a block): "beyond_layers_pct", the share
//                          of the CPU not spent in the models' layers: the CPU
//                          of the same stem separator of models without
//                          layers (the same packing, buses and blocking) over
//                          that of the real one, each the least of a few
//                          rounds; "beyond_layers_us" and "whole_us", the two
//                          CPU times per block behind it
//
// With several models, BM_AddCallLatency and BM_EncoderDecoderStem also report
// what this machine charges for a hand-off, whatever the library does:
// "sleep_wake_us", the CPU one thread's sleep and wake-up cost (half a futex
// round trip between two threads), and "syscall_us", the CPU of an empty
// system call. A frame handed to n workers that sleep costs about n + 1 of
// the first (the workers' and the caller's).

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "OrvanEngine.h"
#include "support/AllocationCounter.h"
#include "support/EncoderDecoderModel.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace {

using orvan::test::ModelFileWriter;
using orvan::test::Packing;
using orvan::test::TempFolder;

constexpr double kRate = 48000.0;
constexpr int kFft = 1024;
constexpr int kSignalLength = 1 << 16;  // samples per channel the blocks cycle through

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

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

std::vector<std::string> writePassThroughModels(const TempFolder& folder, int count, int channels,
                                                bool mask) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i)
    paths.push_back(writePassThroughModel(folder, "Bus" + std::to_string(i), channels, mask));
  return paths;
}

void* createProcessor(const std::vector<std::string>& paths, int channels) {
  std::vector<const char*> raw;
  for (const std::string& path : paths) raw.push_back(path.c_str());
  return orvanCreateStemSeparator(static_cast<int>(raw.size()), raw.data(), channels, kRate);
}

// A host's side of the stream: tones over a little noise, different per
// channel, a block of which is a window onto it that moves on with every call.
class HostAudio {
 public:
  HostAudio(int channels, int block)
      : channels(channels),
        block(block),
        signal(static_cast<std::size_t>(channels), std::vector<float>(kSignalLength)),
        output(static_cast<std::size_t>(channels),
               std::vector<float>(static_cast<std::size_t>(8 * block + 8192))),
        in(static_cast<std::size_t>(channels)),
        out(static_cast<std::size_t>(channels)) {
    unsigned noise = 12345u;
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < kSignalLength; ++i) {
        noise = noise * 1664525u + 1013904223u;
        signal[c][i] = 0.4f * std::sin(0.031f * float(i) * float(c + 1)) +
                       0.05f * (float(noise >> 8) / 16777216.0f - 0.5f);
      }
      out[c] = output[c].data();
    }
  }

  void add(void* processor) {
    for (int c = 0; c < channels; ++c) in[c] = signal[c].data() + position;
    position = (position + block) % (kSignalLength - block);
    orvanAddAudio(processor, in.data(), block);
  }
  // Reads everything pending; false when it would not fit.
  bool read(void* processor) {
    const int pending = orvanGetNumOfPendingSamples(processor);
    if (pending > static_cast<int>(output[0].size())) return false;
    benchmark::DoNotOptimize(output[0].data());
    return orvanGetAudio(processor, out.data(), pending);
  }

 private:
  int channels, block, position = 0;
  std::vector<std::vector<float>> signal, output;
  std::vector<const float*> in;
  std::vector<float*> out;
};

// The common timed loop: one block in, everything pending out, per iteration.
// Returns the process's CPU seconds in the loop.
double streamBlocks(benchmark::State& state, void* processor, int channels, int block) {
  HostAudio host(channels, block);
  for (int i = 0; i < 16; ++i) {  // past the first output and every kept buffer's first use
    host.add(processor);
    host.read(processor);
  }
  const orvan::test::AllocationCounter allocations;
  const double start = processCpuSeconds();
  for (auto _ : state) {
    host.add(processor);
    if (!host.read(processor)) {
      state.SkipWithError("the processor returned more than a host would read");
      break;
    }
  }
  const double seconds = processCpuSeconds() - start;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations.calls()), benchmark::Counter::kAvgIterations);
  state.counters["rtf"] = benchmark::Counter(block / kRate, benchmark::Counter::kIsIterationInvariantRate);
  return seconds;
}

void BM_PassThroughModel(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  TempFolder folder;
  void* processor =
      createProcessor(writePassThroughModels(folder, 1, channels, state.range(1) != 0), channels);
  if (processor == nullptr) return state.SkipWithError("the library refused the benchmark's model");
  if (state.range(1) == 2) {
    for (int bus = 0; bus < orvanGetNumOfOutputBusses(processor); ++bus)
      orvanSetParameterValue(processor, ORVAN_PARAM_BUS_SENSITIVITY + bus, 50.0f);
  }
  streamBlocks(state, processor, channels, 512);
  orvanDeleteProcessor(processor);
}
BENCHMARK(BM_PassThroughModel)
    ->ArgsProduct({{1, 2}, {2, 1, 0}})
    ->ArgNames({"channels", "mask"})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void BM_StemSeparator(benchmark::State& state) {
  TempFolder folder;
  void* processor =
      createProcessor(writePassThroughModels(folder, static_cast<int>(state.range(0)), 2, true), 2);
  if (processor == nullptr) return state.SkipWithError("the library refused the benchmark's models");
  streamBlocks(state, processor, 2, 512);
  orvanDeleteProcessor(processor);
}
BENCHMARK(BM_StemSeparator)
    ->ArgName("models")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

struct HandOffCosts {
  double sleepWakeSeconds = 0.0, syscallSeconds = 0.0;
};

// Two threads hand a token back and forth through one futex word, each
// sleeping until the other wakes it; the CPU of both over the round trips,
// halved, is one sleep and wake-up. Measured once, the least of a few runs.
HandOffCosts measureHandOffCosts() {
  constexpr std::uint32_t kRoundTrips = 4000;
  std::atomic<std::uint32_t> word{0};
  auto* raw = reinterpret_cast<std::uint32_t*>(&word);
  const auto wait = [&](std::uint32_t seen) {
    while (word.load() == seen) syscall(SYS_futex, raw, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  };
  const auto pass = [&](std::uint32_t next) {
    word.store(next);
    syscall(SYS_futex, raw, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  };
  HandOffCosts best{1.0, 1.0};
  for (int run = 0; run < 3; ++run) {
    word = 0;
    std::thread partner([&] {
      for (std::uint32_t i = 1; i < 2 * kRoundTrips; i += 2) {
        wait(i - 1);
        pass(i + 1);
      }
    });
    const double start = processCpuSeconds();
    for (std::uint32_t i = 0; i < 2 * kRoundTrips; i += 2) {
      pass(i + 1);
      wait(i + 1);
    }
    best.sleepWakeSeconds =
        std::min(best.sleepWakeSeconds, (processCpuSeconds() - start) / (2.0 * kRoundTrips));
    partner.join();
    const double calls = processCpuSeconds();
    for (std::uint32_t i = 0; i < kRoundTrips; ++i) syscall(SYS_getppid);
    best.syscallSeconds = std::min(best.syscallSeconds, (processCpuSeconds() - calls) / kRoundTrips);
  }
  return best;
}

void reportHandOffCosts(benchmark::State& state) {
  static const HandOffCosts costs = measureHandOffCosts();
  state.counters["sleep_wake_us"] = 1e6 * costs.sleepWakeSeconds;
  state.counters["syscall_us"] = 1e6 * costs.syscallSeconds;
}

// Every add call timed on its own; the percentiles are over all iterations.
void BM_AddCallLatency(benchmark::State& state) {
  constexpr int kBlock = 128;
  TempFolder folder;
  void* processor =
      createProcessor(writePassThroughModels(folder, static_cast<int>(state.range(0)), 2, true), 2);
  if (processor == nullptr) return state.SkipWithError("the library refused the benchmark's models");
  HostAudio host(2, kBlock);
  for (int i = 0; i < 64; ++i) {
    host.add(processor);
    host.read(processor);
  }
  std::vector<double> seconds;
  seconds.reserve(1 << 22);
  for (auto _ : state) {
    const double start = wallSeconds();
    host.add(processor);
    if (seconds.size() < seconds.capacity()) seconds.push_back(wallSeconds() - start);
    host.read(processor);
  }
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double q) { return 1e6 * seconds[static_cast<std::size_t>(q * (seconds.size() - 1))]; };
  if (!seconds.empty()) {
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = 1e6 * seconds.back();
  }
  if (state.range(0) > 1) reportHandOffCosts(state);
  orvanDeleteProcessor(processor);
}
BENCHMARK(BM_AddCallLatency)->ArgName("models")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// The encoder/decoder's header without its layers ("input" feeds "output"):
// the same packing, buses and blocking, so a stem separator of these does all
// the encoder/decoder stem separator's work except the layers'.
std::string writeEncoderDecoderTwin(const TempFolder& folder) {
  using namespace orvan::test::encoderDecoder;
  ModelFileWriter w;
  w.sampleRate(kSampleRate)
      .inputChannels(kChannels)
      .outputChannels(kChannels)
      .inputPacking(Packing::grouped(kSplitBin, kNumOfBins - kSplitBin, kGroupSize))
      .skipSensitivity(0)
      .busNames({"Mask", "Residual"})
      .fftSize(kFftSize)
      .windowSize(kFftSize)
      .hopSize(kHopSize);
  w.output("input");
  const std::string path = folder.file("encoderDecoderTwin.model");
  w.write(path);
  return path;
}

// CPU seconds per block of a stem separator of count copies of the model at
// path: the least of a few rounds, to leave out what other processes took.
double cpuSecondsPerBlock(const std::string& path, int count) {
  using namespace orvan::test::encoderDecoder;
  constexpr int kBlocks = 64;
  void* processor =
      createProcessor(std::vector<std::string>(static_cast<std::size_t>(count), path), kChannels);
  if (processor == nullptr) return 0.0;
  HostAudio host(kChannels, kHopSize);
  double best = 0.0;
  for (int round = 0; round < 4; ++round) {
    const double start = processCpuSeconds();
    for (int i = 0; i < kBlocks; ++i) {
      host.add(processor);
      host.read(processor);
    }
    const double perBlock = (processCpuSeconds() - start) / kBlocks;
    if (round > 0) best = round == 1 ? perBlock : std::min(best, perBlock);  // round 0 warms up
  }
  orvanDeleteProcessor(processor);
  return best;
}

void BM_EncoderDecoderStem(benchmark::State& state) {
  using namespace orvan::test::encoderDecoder;
  const int models = static_cast<int>(state.range(0));
  TempFolder folder;
  const std::string path = folder.file("encoderDecoder.model");
  orvan::test::writeEncoderDecoderModel(path);
  const std::string twin = writeEncoderDecoderTwin(folder);
  const double beyondLayers = cpuSecondsPerBlock(twin, models);
  const double whole = cpuSecondsPerBlock(path, models);
  void* processor =
      createProcessor(std::vector<std::string>(static_cast<std::size_t>(models), path), kChannels);
  if (processor == nullptr || whole <= 0.0) return state.SkipWithError("the library refused the models");
  streamBlocks(state, processor, kChannels, kHopSize);
  state.counters["beyond_layers_pct"] = 100.0 * beyondLayers / whole;
  state.counters["beyond_layers_us"] = 1e6 * beyondLayers;
  state.counters["whole_us"] = 1e6 * whole;
  if (models > 1) reportHandOffCosts(state);
  orvanDeleteProcessor(processor);
}
BENCHMARK(BM_EncoderDecoderStem)
    ->ArgName("models")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
