// Sample-format conversion of 4096 interleaved stereo frames each way, and
// sample-rate conversion of one second of stereo in host blocks of 512.
// Conversions count the bytes of the integer buffer per second; resampling
// reports seconds of audio per second ("audio_s/s"). Resampling runs on every
// variant this CPU runs (names read BM_Resample/rates/variant), as its filter
// is a dispatched dot product; the integer codecs are plain loops that no
// variant changes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "DspCore/NumberFormatConversion.h"
#include "DspCore/SampleRateConversion.h"
#include "platform/Dispatch.h"

namespace orvan {
namespace {

constexpr int kFrames = 4096;
constexpr int kChannels = 2;

// A tone a little below full scale, different per channel.
Signal32 stereoTone(int frames, double rate) {
  Signal32 signal(kChannels, frames);
  for (int c = 0; c < kChannels; ++c) {
    float* row = signal.getWritableChannel(c);
    for (int i = 0; i < frames; ++i)
      row[i] = 0.8f * static_cast<float>(std::sin(0.0625 * (c + 1) * i * 48000.0 / rate));
  }
  return signal;
}

void BM_ToSignal32(benchmark::State& state, NumberFormat format) {
  NumberFormatConversion converter;
  converter.setFormat(format, false);
  std::vector<unsigned char> buffer(std::size_t(kFrames) * kChannels * converter.getBytesPerSample());
  converter.convertFromSignal32(stereoTone(kFrames, 48000), buffer.data());
  Signal32 signal(kChannels, kFrames);
  for (auto _ : state) {
    converter.convertToSignal32(buffer.data(), signal);
    benchmark::DoNotOptimize(signal.getChannel(0));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(buffer.size()));
}

void BM_FromSignal32(benchmark::State& state, NumberFormat format) {
  NumberFormatConversion converter;
  converter.setFormat(format, false);
  std::vector<unsigned char> buffer(std::size_t(kFrames) * kChannels * converter.getBytesPerSample());
  const Signal32 signal = stereoTone(kFrames, 48000);
  for (auto _ : state) {
    converter.convertFromSignal32(signal, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(buffer.size()));
}

BENCHMARK_CAPTURE(BM_ToSignal32, Int16, NumberFormat::Int16);
BENCHMARK_CAPTURE(BM_ToSignal32, Int24, NumberFormat::Int24);
BENCHMARK_CAPTURE(BM_FromSignal32, Int16, NumberFormat::Int16);
BENCHMARK_CAPTURE(BM_FromSignal32, Int24, NumberFormat::Int24);

// One iteration streams one second of input through a converter that keeps
// running across iterations, as a host's would.
void BM_Resample(benchmark::State& state, double inRate, double outRate, platform::Variant variant) {
  const platform::Variant previous = platform::activeVariant();
  if (!platform::forceVariant(variant)) {
    state.SkipWithError("variant not supported");
    return;
  }
  constexpr int kBlock = 512;
  AudioFormat in, out;
  in.createDefaultChannelMapping(kChannels);
  out.createDefaultChannelMapping(kChannels);
  in.sampleRate = inRate;
  out.sampleRate = outRate;
  SampleRateConversion converter;
  converter.setFormat(in, out);

  const int seconds = static_cast<int>(inRate);
  const Signal32 tone = stereoTone(seconds, inRate);
  std::vector<Signal32> blocks;
  for (int start = 0; start < seconds; start += kBlock) {
    const int n = std::min(kBlock, seconds - start);
    Signal32 block(kChannels, n);
    for (int c = 0; c < kChannels; ++c) vo::copy(tone.getChannel(c) + start, block.getWritableChannel(c), n);
    blocks.push_back(block);
  }
  for (auto _ : state) {
    for (const Signal32& block : blocks) benchmark::DoNotOptimize(converter.process(block));
  }
  state.counters["audio_s/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  platform::forceVariant(previous);
}

const bool registered = [] {
  struct Rates {
    const char* name;
    double in, out;
  };
  for (const Rates rates :
       {Rates{"44100_to_48000", 44100.0, 48000.0}, Rates{"48000_to_16000", 48000.0, 16000.0}}) {
    for (platform::Variant variant :
         {platform::Variant::portable, platform::Variant::avx2, platform::Variant::avx512}) {
      if (!platform::isSupported(variant)) continue;
      const std::string name =
          std::string("BM_Resample/") + rates.name + "/" + platform::variantName(variant);
      benchmark::RegisterBenchmark(name.c_str(), BM_Resample, rates.in, rates.out, variant)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace orvan
