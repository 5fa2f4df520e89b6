// The demo noise gate: its header, its mask on chosen bin magnitudes, on the
// spectrum of a -12 dBFS sine over -60 dBFS white noise as the engine's
// analysis computes it (square-root Hann window, unscaled transform), and
// streamed through a processor with the residual turned down.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>

#include "OrvanEngine.h"
#include "neural/NeuralModel.h"
#include "support/DemoModels.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using namespace test::noiseGate;

class NoiseGateModelTest : public test::VariantTest {
 protected:
  void SetUp() override {
    VariantTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string path = folder.file("gate.model");
    test::writeNoiseGateModel(path);
    ASSERT_TRUE(model.loadModel(test::openForReading(path)));
  }
  // The mask the model returns for one frame of bin magnitudes.
  std::vector<float> maskOf(const std::vector<std::complex<float>>& bins) {
    ComplexSignal32 spectrum(1, static_cast<int>(bins.size()));
    std::copy(bins.begin(), bins.end(), spectrum.getWritableChannel(0));
    const std::vector<ComplexSignal32> out = model.process(spectrum);
    EXPECT_EQ(out.size(), 1u);
    std::vector<float> mask;
    for (int b = 0; b < out.at(0).getNumSamples(); ++b) {
      EXPECT_EQ(out[0].getChannel(0)[b].imag(), 0.0f);
      mask.push_back(out[0].getChannel(0)[b].real());
    }
    return mask;
  }

  test::TempFolder folder;
  NeuralModel<float> model;
};

INSTANTIATE_TEST_SUITE_P(Variants, NoiseGateModelTest, test::everyVariant(), test::variantTestName);

TEST_P(NoiseGateModelTest, IsAOneBusMaskModelAt48kHz) {
  EXPECT_EQ(model.header().sampleRate, kSampleRate);
  EXPECT_EQ(model.header().numOfInputChannels, 1);
  EXPECT_EQ(model.header().numOfOutputChannels, 1);
  EXPECT_EQ(model.header().inputPackingFormat, MagnitudePacking);
  EXPECT_EQ(model.header().outputPackingFormat, MagnitudePacking);
  EXPECT_EQ(model.header().skipSensitivity, 0);
  EXPECT_EQ(model.header().outputBusNames, (std::list<std::string>{"Gate", "Residual"}));
  EXPECT_EQ(model.header().fftSize, 1024);
  EXPECT_EQ(model.header().windowSize, 1024);
  EXPECT_EQ(model.header().hopSize, 256);
  EXPECT_EQ(model.header().numOfBins, 513);
  EXPECT_EQ(model.header().latencyInFrames, 0);
}

TEST_P(NoiseGateModelTest, PassesLoudBinsAndMutesQuietOnes) {
  std::vector<std::complex<float>> bins(kNumOfBins, {0.02f, 0.0f});  // a -60 dBFS noise floor
  bins[100] = {0.0f, -82.0f};                                        // a -12 dBFS tone, any phase
  bins[300] = {kThreshold, 0.0f};
  bins[301] = {0.0f, 2.0f * kThreshold};
  const std::vector<float> mask = maskOf(bins);
  ASSERT_EQ(mask.size(), static_cast<std::size_t>(kNumOfBins));
  EXPECT_GT(mask[100], 0.9999f);
  EXPECT_LT(mask[200], 5e-4f);
  EXPECT_NEAR(mask[300], 0.5f, 1e-6f);
  EXPECT_NEAR(mask[301], 0.99966f, 1e-5f);
  EXPECT_LT(mask[0], 5e-4f);
  EXPECT_LT(mask[512], 5e-4f);
}

// One analysis frame of a sine at 1 kHz, -12 dBFS, plus uniform white noise
// of -60 dBFS RMS; transformed bin by bin in double precision.
std::vector<std::complex<float>> sineOverNoiseSpectrum() {
  const double amplitude = std::pow(10.0, -12.0 / 20.0);
  const double noisePeak = 1e-3 * std::sqrt(3.0);  // uniform on [-p, p] has RMS p / sqrt(3)
  const double pi = std::acos(-1.0);
  std::uint32_t seed = 12345;
  std::vector<double> frame(kFftSize);
  for (int n = 0; n < kFftSize; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = noisePeak * (2.0 * (seed >> 8) / double(1u << 24) - 1.0);
    const double window = std::sin(pi * n / kFftSize);  // square-root Hann
    frame[n] = window * (amplitude * std::sin(2 * pi * 1000.0 * n / kSampleRate) + noise);
  }
  std::vector<std::complex<float>> bins(kNumOfBins);
  for (int k = 0; k < kNumOfBins; ++k) {
    std::complex<double> sum = 0.0;
    for (int n = 0; n < kFftSize; ++n) sum += frame[n] * std::polar(1.0, -2 * pi * k * n / kFftSize);
    bins[k] = std::complex<float>(sum);
  }
  return bins;
}

TEST_P(NoiseGateModelTest, TurningTheResidualDownRemovesTheNoiseFloorAndKeepsTheTone) {
  const std::vector<std::complex<float>> bins = sineOverNoiseSpectrum();
  const std::vector<float> mask = maskOf(bins);
  const int toneBin = static_cast<int>(std::lround(1000.0 * kFftSize / kSampleRate));  // 21
  double noiseIn = 0.0, noiseGated = 0.0;
  for (int b = 0; b < kNumOfBins; ++b) {
    if (std::abs(b - toneBin) <= 8) continue;  // the tone's main lobe and nearest side lobes
    noiseIn += std::norm(bins[b]);
    noiseGated += std::norm(bins[b] * mask[b]);
  }
  // With the residual at 0 only the gate bus (mask x spectrum) is heard.
  EXPECT_LT(10.0 * std::log10(noiseGated / noiseIn), -60.0);
  EXPECT_GT(mask[toneBin], 0.9999f);
  EXPECT_GT(mask[toneBin + 1], 0.9999f);
}

// The demo's signal: a 440 Hz tone at -12 dBFS over white noise of -60 dBFS
// RMS for the first second, then the noise alone for half a second.
std::vector<float> toneThenNoise() {
  const int toneSamples = static_cast<int>(kSampleRate), total = toneSamples * 3 / 2;
  const double pi = std::acos(-1.0), amplitude = std::pow(10.0, -12.0 / 20.0),
               noisePeak = 1e-3 * std::sqrt(3.0);
  std::uint32_t seed = 777;
  std::vector<float> samples(static_cast<std::size_t>(total));
  for (int n = 0; n < total; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = noisePeak * (2.0 * (seed >> 8) / double(1u << 24) - 1.0);
    const double tone = n < toneSamples ? amplitude * std::sin(2 * pi * 440.0 * n / kSampleRate) : 0.0;
    samples[static_cast<std::size_t>(n)] = static_cast<float>(tone + noise);
  }
  return samples;
}

double rmsDb(const std::vector<float>& x, int from, int to) {
  double sum = 0.0;
  for (int n = from; n < to; ++n) sum += double(x[n]) * x[n];
  return 10.0 * std::log10(sum / (to - from));
}

struct ProcessorDeleter {
  void operator()(void* p) const { orvanDeleteProcessor(p); }
};

// The processor's output for input with the residual at residualDb, shifted
// back by the processor's latency so that sample n answers input sample n.
std::vector<float> gate(const std::string& modelPath, const std::vector<float>& input, float residualDb) {
  std::unique_ptr<void, ProcessorDeleter> processor(orvanCreateProcessor(modelPath.c_str(), 1, kSampleRate));
  EXPECT_NE(processor, nullptr);
  if (!processor) return {};
  orvanSetParameterValue(processor.get(), ORVAN_PARAM_RESIDUAL_LEVEL, residualDb);
  OrvanProcessorInfo info;
  orvanGetProcessorInfo(processor.get(), &info);
  const float* channel = input.data();
  orvanAddAudio(processor.get(), &channel, static_cast<int>(input.size()));
  std::vector<float> output(static_cast<std::size_t>(orvanGetNumOfPendingSamples(processor.get())));
  float* out = output.data();
  EXPECT_TRUE(orvanGetAudio(processor.get(), &out, static_cast<int>(output.size())));
  EXPECT_GT(static_cast<int>(output.size()), info.latency);
  output.erase(output.begin(), output.begin() + std::min<std::size_t>(output.size(), info.latency));
  return output;
}

TEST_P(NoiseGateModelTest, AProcessorWithTheResidualDownKeepsTheToneAndDropsTheNoise) {
  const std::vector<float> input = toneThenNoise();
  const std::string path = folder.file("gate.model");
  const int rate = static_cast<int>(kSampleRate);
  const int toneFrom = rate / 4, toneTo = rate * 3 / 4;            // well inside the tone
  const int noiseFrom = rate + rate / 10, noiseTo = rate * 7 / 5;  // the noise alone, the tone's tail gone

  const std::vector<float> open = gate(path, input, 0.0f);
  ASSERT_GE(open.size(), static_cast<std::size_t>(noiseTo));
  // Gate and residual add up to the input.
  EXPECT_NEAR(rmsDb(open, noiseFrom, noiseTo), rmsDb(input, noiseFrom, noiseTo), 0.1);

  const std::vector<float> gated = gate(path, input, -96.0f);
  ASSERT_GE(gated.size(), static_cast<std::size_t>(noiseTo));
  EXPECT_NEAR(rmsDb(gated, toneFrom, toneTo), rmsDb(input, toneFrom, toneTo), 0.05);
  EXPECT_LT(rmsDb(gated, noiseFrom, noiseTo), rmsDb(input, noiseFrom, noiseTo) - 40.0);
}

// The whole stream on a vector path: both transforms, the model's layers and
// the mask kernels round their own way. Each transform stays within 1e-6 of
// the portable one (relative RMS, as the FFT tests hold them) and the kernels
// within a few units of rounding, so the stream stays within the two
// transforms' 2e-6.
TEST_P(NoiseGateModelTest, EveryVariantStreamsWhatThePortablePathStreamsUpToRounding) {
  const std::vector<float> input = toneThenNoise();
  const std::string path = folder.file("gate.model");
  std::vector<float> expected;
  {
    test::ScopedVariant portable(platform::Variant::portable);
    expected = gate(path, input, -20.0f);
  }
  const std::vector<float> actual = gate(path, input, -20.0f);
  ASSERT_EQ(actual.size(), expected.size());
  double error = 0.0, energy = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    error += std::pow(double(actual[i]) - expected[i], 2);
    energy += std::pow(double(expected[i]), 2);
  }
  EXPECT_LT(std::sqrt(error / energy), 2e-6);
}

}  // namespace
}  // namespace orvan
