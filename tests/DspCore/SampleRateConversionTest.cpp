#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DspCore/SampleRateConversion.h"

namespace orvan {
namespace {

constexpr double kPi = 3.141592653589793;

AudioFormat formatOf(int channels, double rate) {
  AudioFormat format;
  format.createDefaultChannelMapping(channels);
  format.sampleRate = rate;
  return format;
}

// Sample i of channel c reads c + 1 + i / 1000, so every sample is distinct and
// its position can be read back from its value.
Signal32 rampBlock(int channels, int start, int length) {
  Signal32 block(channels, length);
  for (int c = 0; c < channels; ++c) {
    float* row = block.getWritableChannel(c);
    for (int i = 0; i < length; ++i)
      row[i] = static_cast<float>(c + 1) + static_cast<float>(start + i) / 1000.0f;
  }
  return block;
}

// One channel of a stream cut into blocks of blockSize, with every output
// sample of every channel collected in order.
struct Resampled {
  std::vector<std::vector<float>> channels;
};

Resampled resample(SampleRateConversion& converter, const std::vector<std::vector<float>>& input,
                   int blockSize) {
  const int numChannels = static_cast<int>(input.size());
  const int length = static_cast<int>(input[0].size());
  Resampled out;
  out.channels.resize(input.size());
  for (int start = 0; start < length; start += blockSize) {
    const int n = std::min(blockSize, length - start);
    Signal32 block(numChannels, n);
    for (int c = 0; c < numChannels; ++c) {
      std::copy(input[c].begin() + start, input[c].begin() + start + n, block.getWritableChannel(c));
    }
    const Signal32 result = converter.process(block);
    if (result.getNumSamples() == 0) continue;
    EXPECT_EQ(result.getNumChannels(), numChannels);
    for (int c = 0; c < numChannels; ++c) {
      out.channels[c].insert(out.channels[c].end(), result.getChannel(c),
                             result.getChannel(c) + result.getNumSamples());
    }
  }
  return out;
}

std::vector<float> sine(double frequency, double amplitude, double rate, int length, double phase = 0.0) {
  std::vector<float> x(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * kPi * frequency * i / rate + phase));
  return x;
}

TEST(SampleRateConversionTest, NewConverterHasNoFilterAndQueuesWithoutOutput) {
  SampleRateConversion converter;
  EXPECT_EQ(converter.getNumTaps(), 0);
  EXPECT_EQ(converter.getLatency(512), 1);
  EXPECT_EQ(converter.getIdentityPhase(), -1);
  EXPECT_EQ(converter.getInputQueue().numChannels, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(converter.process(rampBlock(2, 0, 100)).getNumSamples(), 0);
  EXPECT_EQ(converter.getInputQueue().totalSamples, 300);
}

TEST(SampleRateConversionTest, TapsAndLatencyFollowTheInputRate) {
  struct Case {
    double rate;
    int numTaps;
    int latency;
  };
  const Case cases[] = {
      {48000, 72, 37}, {44100, 66, 34}, {22050, 33, 17},
      {11025, 17, 9},  {16000, 24, 13}, {7000, 10, 6},  // 10.5: ties to even
      {3000, 4, 3},                                     // 4.5: ties to even
      {1000, 2, 2},                                     // 1.5: ties to even, up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SampleRateConversion converter;
    ASSERT_TRUE(converter.setFormat(formatOf(2, c.rate), formatOf(2, 48000)));
    EXPECT_EQ(converter.getNumTaps(), c.numTaps);
    for (int blockSize : {1, 512, 0}) EXPECT_EQ(converter.getLatency(blockSize), c.latency);
    EXPECT_EQ(converter.getSincTable().getNumChannels(), 64);
    EXPECT_EQ(converter.getSincTable().getNumSamples(), c.numTaps);
    EXPECT_EQ(converter.getIdentityPhase(), -1);  // the 95 % cut-off never gives an impulse
    // History: numTaps / 2 zeros in two channels.
    const SignalQueue<Signal32>& queue = converter.getInputQueue();
    EXPECT_EQ(queue.totalSamples, c.numTaps / 2);
    EXPECT_EQ(queue.numChannels, 2);
    for (const Signal32& chunk : queue.chunks) {
      for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < chunk.getNumSamples(); ++i) EXPECT_EQ(chunk.getChannel(ch)[i], 0.0f);
      }
    }
  }
}

// Phase 0 holds g at its centre tap, and the taps around it mirror each other:
// an odd count runs from -numTaps/2 to numTaps/2, an even one stops one short
// on the right.
TEST(SampleRateConversionTest, FilterCentreAndSymmetry) {
  struct Case {
    double in, out;
    int numTaps;
    double g;
  };
  const Case cases[] = {
      {22050, 22050, 33, 0.95f},
      {48000, 48000, 72, 0.95f},
      {48000, 16000, 72, static_cast<float>(16000.0 / 48000.0) * 0.95f},
      {16000, 48000, 24, 0.95f},
      {44100, 48000, 66, 0.95f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    SampleRateConversion converter;
    converter.setFormat(formatOf(1, c.in), formatOf(1, c.out));
    ASSERT_EQ(converter.getNumTaps(), c.numTaps);
    const double* row = converter.getSincTable().getChannel(0);
    const int centre = c.numTaps / 2;
    EXPECT_EQ(row[centre], c.g);
    for (int j = 1; centre + j < c.numTaps; ++j) EXPECT_DOUBLE_EQ(row[centre - j], row[centre + j]) << j;

    // Phase p is the same filter shifted right by p / 64 of a sample.
    const double sigma = static_cast<float>(c.numTaps) * 0.1f;
    for (int p : {1, 32, 63}) {
      for (int k : {0, centre - 1, centre, c.numTaps - 1}) {
        const double d = (k - centre) - p / 64.0;
        const double expected =
            std::sin(kPi * c.g * d) / (kPi * c.g * d) * c.g * std::exp(-0.5 * (d / sigma) * (d / sigma));
        EXPECT_NEAR(converter.getSincTable().getChannel(p)[k], expected, 1e-15)
            << "phase " << p << " tap " << k;
      }
    }
  }
}

TEST(SampleRateConversionTest, EqualRatesGiveTheInputBackAfterTheLatency) {
  SampleRateConversion converter;
  ASSERT_TRUE(converter.setFormat(formatOf(2, 48000), formatOf(2, 48000)));
  ASSERT_EQ(converter.getLatency(0), 37);

  const Signal32 first = converter.process(rampBlock(2, 0, 100));
  ASSERT_EQ(first.getNumSamples(), 100 - 37);
  const Signal32 expected = rampBlock(2, 0, 63);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 63; ++i) ASSERT_EQ(first.getChannel(c)[i], expected.getChannel(c)[i]);
  }

  // Later blocks of any size continue without a gap or a repeat.
  int fed = 100, emitted = 63;
  for (int size : {1, 40, 7, 300, 2, 64}) {
    const Signal32 out = converter.process(rampBlock(2, fed, size));
    fed += size;
    ASSERT_EQ(out.getNumSamples(), size) << "after " << fed;
    const Signal32 reference = rampBlock(2, emitted, size);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < size; ++i) ASSERT_EQ(out.getChannel(c)[i], reference.getChannel(c)[i]);
    }
    emitted += size;
    EXPECT_EQ(converter.getPosition(), 0.0);
  }
}

TEST(SampleRateConversionTest, EmptyInputChangesNothing) {
  SampleRateConversion converter;
  converter.setFormat(formatOf(2, 44100), formatOf(2, 48000));
  converter.process(rampBlock(2, 0, 200));
  const std::int64_t queued = converter.getInputQueue().totalSamples;
  const double position = converter.getPosition();
  for (const Signal32& input : {Signal32(), Signal32(2, 0), Signal32::empty}) {
    const Signal32 out = converter.process(input);
    EXPECT_FALSE(out.hasStorage());
    EXPECT_EQ(converter.getInputQueue().totalSamples, queued);
    EXPECT_EQ(converter.getPosition(), position);
  }
}

// 44.1 kHz -> 48 kHz queues 33 zeros and needs 67 queued samples for an output.
TEST(SampleRateConversionTest, TooShortInputStaysQueuedAndIsEmittedLater) {
  SampleRateConversion split;
  split.setFormat(formatOf(2, 44100), formatOf(2, 48000));
  const Signal32 early = split.process(rampBlock(2, 0, 20));
  EXPECT_FALSE(early.hasStorage());
  EXPECT_EQ(split.getInputQueue().totalSamples, 33 + 20);
  EXPECT_EQ(split.getPosition(), 0.0);
  const Signal32 later = split.process(rampBlock(2, 20, 40));

  SampleRateConversion whole;
  whole.setFormat(formatOf(2, 44100), formatOf(2, 48000));
  const Signal32 reference = whole.process(rampBlock(2, 0, 60));

  ASSERT_EQ(later.getNumSamples(), 28);  // (93 - 67) / 0.91875 = 28.3
  ASSERT_EQ(reference.getNumSamples(), 28);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 28; ++i) EXPECT_EQ(later.getChannel(c)[i], reference.getChannel(c)[i]);
  }
}

// However the input is cut, the same stream comes out (up to the rounding of
// the position, which each call restarts from its fractional part), and the
// bookkeeping holds: every input sample is either queued or consumed, and the
// consumed input plus the position is the output count times the ratio.
TEST(SampleRateConversionTest, OutputDoesNotDependOnTheBlockSize) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {{44100, 48000}, {48000, 16000}, {16000, 48000}, {48000, 44100}, {8000, 11025}};
  const int kLength = 3000;
  for (const Case& r : cases) {
    SCOPED_TRACE(testing::Message() << r.in << " -> " << r.out);
    const std::vector<std::vector<float>> input = {sine(440, 0.7, r.in, kLength),
                                                   sine(1234, 0.3, r.in, kLength, 1.0)};
    SampleRateConversion reference;
    reference.setFormat(formatOf(2, r.in), formatOf(2, r.out));
    const Resampled whole = resample(reference, input, kLength);
    const double ratio = r.in / r.out;
    for (int blockSize : {1, 7, 64, 512}) {
      SCOPED_TRACE(blockSize);
      SampleRateConversion converter;
      converter.setFormat(formatOf(2, r.in), formatOf(2, r.out));
      const Resampled cut = resample(converter, input, blockSize);
      // The output count of a call ignores the position it starts from, so
      // where the stream stops may differ by one input sample's worth.
      ASSERT_NEAR(double(cut.channels[0].size()), double(whole.channels[0].size()), std::ceil(1 / ratio) + 1);
      const std::size_t common = std::min(cut.channels[0].size(), whole.channels[0].size());
      for (int c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < common; ++i)
          ASSERT_NEAR(cut.channels[c][i], whole.channels[c][i], 1e-6) << i;
      }
      const double position = converter.getPosition();
      EXPECT_GE(position, 0.0);
      EXPECT_LT(position, 1.0);
      const double consumed =
          double(kLength + converter.getNumTaps() / 2) - double(converter.getInputQueue().totalSamples);
      EXPECT_NEAR(consumed + position, double(cut.channels[0].size()) * ratio, 1e-6);
    }
  }
}

// The amplitude and phase of a sine of known frequency, by projection over a
// whole number of periods.
struct SineFit {
  double amplitude;
  double phase;
};

SineFit fitSine(const std::vector<float>& y, std::size_t begin, std::size_t count, double frequency,
                double rate) {
  double s = 0.0, c = 0.0;
  for (std::size_t i = begin; i < begin + count; ++i) {
    const double angle = 2 * kPi * frequency * double(i) / rate;
    s += y[i] * std::sin(angle);
    c += y[i] * std::cos(angle);
  }
  return {2.0 * std::hypot(s, c) / double(count), std::atan2(c, s)};
}

// A 1 kHz sine of amplitude 0.5 leaves the converters time-aligned (output
// time 0 is the first input sample) and unchanged but for the filters' error.
// At 1 kHz the Gaussian window's spectrum (standard deviation about 1.06 kHz
// for 1.5 ms of taps) keeps the cut-off edge (7.6 kHz down to 16 kHz, 20.9 kHz
// otherwise) more than six deviations away, so the pass band is flat there and
// what remains is the linear blend between 64 filter phases and float
// rounding. Measured: 48k -> 16k reads whole input samples (phase 0, no blend)
// and is off by 1.8e-8, a third of a float step at 0.5; 44.1k -> 48k by 3.2e-7;
// 48k -> 16k -> 48k by 2.1e-6. The bounds leave about ten times that. A
// frequency error of 1 mHz turns the phase by 3 mrad over the half second
// between the two fits, far more than these errors allow.
TEST(SampleRateConversionTest, SineKeepsFrequencyAmplitudeAndTiming) {
  constexpr double kFrequency = 1000, kAmplitude = 0.5;
  struct Case {
    std::vector<double> rates;
    double tolerance;
  };
  const Case cases[] = {
      {{48000, 16000}, 2e-7},
      {{48000, 16000, 48000}, 2e-5},
      {{44100, 48000}, 3e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.rates));
    const int length = 2 * static_cast<int>(c.rates[0]);
    std::vector<std::vector<float>> stream = {sine(kFrequency, kAmplitude, c.rates[0], length),
                                              sine(kFrequency, -kAmplitude, c.rates[0], length)};
    for (std::size_t stage = 1; stage < c.rates.size(); ++stage) {
      SampleRateConversion converter;
      ASSERT_TRUE(converter.setFormat(formatOf(2, c.rates[stage - 1]), formatOf(2, c.rates[stage])));
      stream = resample(converter, stream, 512).channels;
    }
    const double rate = c.rates.back();
    // Skip the first 10 ms, where the zero history is still under the filter.
    const std::size_t begin = static_cast<std::size_t>(rate / 100);
    ASSERT_GT(stream[0].size(), begin + static_cast<std::size_t>(rate));
    for (int ch = 0; ch < 2; ++ch) {
      const double sign = ch == 0 ? 1.0 : -1.0;
      double maxError = 0.0;
      for (std::size_t i = begin; i < stream[ch].size(); ++i) {
        const double ideal = sign * kAmplitude * std::sin(2 * kPi * kFrequency * double(i) / rate);
        maxError = std::max(maxError, std::fabs(stream[ch][i] - ideal));
      }
      EXPECT_LT(maxError, c.tolerance) << "channel " << ch;

      // One period is rate / 1000 samples; fit two half-second spans.
      const std::size_t half = static_cast<std::size_t>(rate / 2);
      const SineFit early = fitSine(stream[ch], begin, half, kFrequency, rate);
      const SineFit late = fitSine(stream[ch], begin + half, half, kFrequency, rate);
      EXPECT_NEAR(early.amplitude, kAmplitude, c.tolerance);
      EXPECT_NEAR(late.amplitude, kAmplitude, c.tolerance);
      const double frequencyError = std::remainder(late.phase - early.phase, 2 * kPi) / (2 * kPi * 0.5);
      EXPECT_LT(std::fabs(frequencyError), 1e-3) << "Hz";
    }
  }
}

// Downsampling to 16 kHz moves the cut-off to 7.6 kHz: a 12 kHz tone, which
// would fold to 4 kHz, is stopped 4.4 kHz (four window deviations) past the
// edge. Measured: -95 dB. Without the lowered cut-off it would pass whole.
TEST(SampleRateConversionTest, DownsamplingStopsWhatWouldAlias) {
  const std::vector<std::vector<float>> input = {sine(12000, 0.5, 48000, 48000)};
  SampleRateConversion converter;
  converter.setFormat(formatOf(1, 48000), formatOf(1, 16000));
  const std::vector<float> out = resample(converter, input, 512).channels[0];
  double sum = 0.0;
  for (std::size_t i = 160; i < out.size(); ++i) sum += double(out[i]) * out[i];
  const double rms = std::sqrt(sum / double(out.size() - 160));
  EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), -80.0);
}

TEST(SampleRateConversionTest, DownsamplingByThreeAndUpsamplingByThree) {
  SampleRateConversion down;
  down.setFormat(formatOf(1, 48000), formatOf(1, 16000));
  down.process(rampBlock(1, 0, 100));  // 136 queued: (136 - 73) / 3 = 21 outputs
  EXPECT_EQ(down.getInputQueue().totalSamples, 136 - 63);
  EXPECT_EQ(down.getPosition(), 0.0);

  SampleRateConversion up;
  up.setFormat(formatOf(1, 16000), formatOf(1, 48000));
  ASSERT_EQ(up.getNumTaps(), 24);
  const Signal32 out = up.process(rampBlock(1, 0, 50));  // 62 queued: (62 - 25) * 3 = 111 outputs
  EXPECT_EQ(out.getNumSamples(), 111);
  // 111 steps of 1/3 (rounded below a third) end just short of 37.
  EXPECT_NEAR(up.getPosition() + double(62 - up.getInputQueue().totalSamples), 37.0, 1e-9);
}

TEST(SampleRateConversionTest, SetFormatRefusesOnceTheStoredChannelCountsDiffer) {
  SampleRateConversion converter;
  // The stored formats of a new converter agree (none), so this is accepted.
  ASSERT_TRUE(converter.setFormat(formatOf(1, 48000), formatOf(2, 16000)));
  EXPECT_EQ(converter.getNumTaps(), 72);
  const Signal32 out = converter.process(rampBlock(1, 0, 600));
  EXPECT_EQ(out.getNumChannels(), 1);  // the input format's count
  EXPECT_GT(out.getNumSamples(), 0);

  const std::int64_t queued = converter.getInputQueue().totalSamples;
  for (const auto& formats : {std::make_pair(formatOf(1, 44100), formatOf(1, 44100)),
                              std::make_pair(formatOf(1, 48000), formatOf(2, 16000))}) {
    EXPECT_FALSE(converter.setFormat(formats.first, formats.second));
    EXPECT_EQ(converter.getNumTaps(), 72);
    EXPECT_EQ(converter.getInputFormat(), formatOf(1, 48000));
    EXPECT_EQ(converter.getInputQueue().totalSamples, queued);  // no reset either
  }
}

TEST(SampleRateConversionTest, SetFormatWithTheSameFormatsResets) {
  SampleRateConversion converter;
  converter.setFormat(formatOf(2, 44100), formatOf(2, 48000));
  converter.process(rampBlock(2, 0, 1000));
  ASSERT_GT(converter.getPosition(), 0.0);
  ASSERT_TRUE(converter.setFormat(formatOf(2, 44100), formatOf(2, 48000)));
  EXPECT_EQ(converter.getPosition(), 0.0);
  EXPECT_EQ(converter.getInputQueue().totalSamples, 33);
  EXPECT_EQ(converter.getInputQueue().chunks.size(), 1u);
  EXPECT_EQ(converter.getInputQueue().chunks.front().getChannel(1)[32], 0.0f);

  // And reset alone does the same.
  converter.process(rampBlock(2, 0, 1000));
  converter.reset();
  EXPECT_EQ(converter.getPosition(), 0.0);
  EXPECT_EQ(converter.getInputQueue().totalSamples, 33);
}

TEST(SampleRateConversionTest, BlockWithFewerChannelsIsRefusedAndChangesNothing) {
  SampleRateConversion converter;
  converter.setFormat(formatOf(3, 48000), formatOf(3, 16000));
  converter.process(rampBlock(3, 0, 50));
  const std::int64_t queued = converter.getInputQueue().totalSamples;
  EXPECT_THROW(converter.process(rampBlock(2, 50, 100)), std::invalid_argument);
  EXPECT_EQ(converter.getInputQueue().totalSamples, queued);
  EXPECT_EQ(converter.getInputQueue().numChannels, 3);
}

// A block with more channels than the input format discards what was queued,
// the history too, and only the format's channels come out.
TEST(SampleRateConversionTest, BlockWithMoreChannelsRestartsTheQueueAndOutputsTheFormatsChannels) {
  SampleRateConversion converter;
  converter.setFormat(formatOf(1, 48000), formatOf(1, 48000));
  converter.process(rampBlock(1, 0, 20));
  const Signal32 out = converter.process(rampBlock(2, 1000, 100));
  EXPECT_EQ(converter.getInputQueue().numChannels, 2);
  // No history now: 100 queued, 100 - 73 out, taken from sample 36 of the block.
  ASSERT_EQ(out.getNumChannels(), 1);
  ASSERT_EQ(out.getNumSamples(), 27);
  const Signal32 expected = rampBlock(1, 1036, 27);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(out.getChannel(0)[i], expected.getChannel(0)[i]);
}

// Rates that are not finite and positive leave the converter without a filter:
// nothing comes out, whatever is fed.
TEST(SampleRateConversionTest, UnusableRatesGiveNoOutput) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double in, out;
  };
  const Case cases[] = {{0, 48000},      {48000, 0},       {0, 0},         {-48000, 48000},
                        {48000, -16000}, {-48000, -48000}, {kNaN, 48000},  {48000, kNaN},
                        {kInf, 48000},   {48000, kInf},    {1e300, 48000}, {1e-300, 1e300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    SampleRateConversion converter;
    ASSERT_TRUE(converter.setFormat(formatOf(2, c.in), formatOf(2, c.out)));
    EXPECT_EQ(converter.getNumTaps(), 0);
    EXPECT_EQ(converter.getLatency(0), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(converter.process(rampBlock(2, 0, 500)).getNumSamples(), 0);
  }
}

// setFormat, reset and process from two threads: the lock keeps every block
// whole (the format's channel count, an output count its rates allow), and
// getLatency may be read meanwhile. Run under ThreadSanitizer too.
TEST(SampleRateConversionTest, FormatChangesFromAnotherThreadWhileProcessing) {
  SampleRateConversion converter;
  ASSERT_TRUE(converter.setFormat(formatOf(2, 48000), formatOf(2, 16000)));
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 200; ++i) {
      const bool down = i % 2 == 0;
      EXPECT_TRUE(converter.setFormat(formatOf(2, down ? 44100 : 48000), formatOf(2, down ? 22050 : 96000)));
      if (i % 5 == 0) converter.reset();
      const int latency = converter.getLatency(512);
      EXPECT_TRUE(latency == 34 || latency == 37) << latency;
      std::this_thread::yield();
    }
    done = true;
  });
  const Signal32 block = rampBlock(2, 0, 256);
  int blocks = 0;
  while (!done || blocks < 100) {
    const Signal32 out = converter.process(block);
    ++blocks;
    if (out.getNumSamples() == 0) continue;
    EXPECT_EQ(out.getNumChannels(), 2);
    // At most 256 + 36 queued samples, upsampled by at most 2.
    EXPECT_LE(out.getNumSamples(), 2 * (256 + 36));
  }
  changer.join();
}

}  // namespace
}  // namespace orvan
