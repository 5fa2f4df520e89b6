#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "OrvanEngine.h"
#include "OrvanProcessor.h"
#include "ProcessorFixtures.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "support/OrvanProcessorTestAccess.h"
#include "support/TestLayers.h"
#include "support/VariantTesting.h"

namespace orvan::test {
namespace {

using Complex = std::complex<float>;

AudioFormat hostFormat(int channels, double rate) {
  AudioFormat format;
  format.createDefaultChannelMapping(channels);
  format.sampleRate = rate;
  return format;
}

// A loaded processor at the host format; fails the test when it cannot be made.
std::unique_ptr<OrvanProcessor> makeProcessor(const std::vector<std::string>& paths, int channels = 1,
                                              double rate = 48000.0) {
  auto processor = std::make_unique<OrvanProcessor>();
  std::vector<File> files;
  for (const auto& p : paths) files.emplace_back(p);
  EXPECT_TRUE(processor->loadModelFiles(files));
  EXPECT_TRUE(processor->setFormat(hostFormat(channels, rate), hostFormat(channels, rate)));
  return processor;
}

// Stands in for a model that misbehaves only once audio flows, which the
// creation probe (frames of zeros) cannot see: on a frame holding any other
// value its layer passes nothing on (silent), throws (failing) or passes the
// frame on twice (twice).
enum class Misbehaviour { silent, failing, twice };

class MisbehavingLayer : public BaseLayer<float> {
 public:
  MisbehavingLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int, LayerType type)
      : BaseLayer<float>(layers, stream, type),
        misbehaviour(static_cast<Misbehaviour>(readValue<std::int8_t>(*stream))) {}
  bool push(const Tensor<float>& tensor, BaseLayer<float>*) override {
    const float* v = tensor.getValues();
    if (std::all_of(v, v + tensor.getElementCount(), [](float x) { return x == 0.0f; }))
      return pushToConsumers(tensor);
    switch (misbehaviour) {
      case Misbehaviour::failing:
        throw std::runtime_error("no memory for this frame");
      case Misbehaviour::twice:
        return pushToConsumers(tensor) | pushToConsumers(tensor);
      default:
        return false;
    }
  }
  const Misbehaviour misbehaviour;
};

struct MisbehavingKind : LayerKindOverride<MisbehavingLayer> {
  static constexpr LayerType code = LayerType::softplus;
  MisbehavingKind() : LayerKindOverride(code) {}
};

std::string writeMisbehavingModel(const TempFolder& folder, const std::string& name,
                                  Misbehaviour misbehaviour) {
  ModelFileWriter w;
  w.sampleRate(48000.0)
      .inputPacking(Packing::complex(33))
      .skipSensitivity(1)
      .fftSize(64)
      .windowSize(64)
      .hopSize(32);
  w.beginLayer("odd", static_cast<int>(MisbehavingKind::code))
      .inputName("input")
      .int8(static_cast<int>(misbehaviour));
  w.output("odd").write(folder.file(name));
  return folder.file(name);
}

ComplexSignal32 spectrum(int channels, const std::vector<Complex>& bins) {
  ComplexSignal32 s(channels, static_cast<int>(bins.size()));
  for (int c = 0; c < channels; ++c)
    for (std::size_t b = 0; b < bins.size(); ++b) s.getWritableChannel(c)[b] = bins[b] * float(c + 1);
  return s;
}

TEST(OrvanProcessorTest, GainsAndSensitivitiesAreClampedAndBounded) {
  OrvanProcessor p;
  p.setSensitivity(0, 250.0f);
  EXPECT_EQ(p.getSensitivity(0), 100.0f);
  p.setSensitivity(0, -250.0f);
  EXPECT_EQ(p.getSensitivity(0), -100.0f);
  p.setSensitivity(16, 5.0f);
  p.setSensitivity(-1, 5.0f);
  EXPECT_EQ(p.getSensitivity(16), 0.0f);
  EXPECT_EQ(p.getSensitivity(-1), 0.0f);
  p.setGain(2, -3.0f);
  EXPECT_EQ(p.getGain(2), 0.0f);
  p.setGain(2, 7.0f);
  EXPECT_EQ(p.getGain(2), 7.0f);
  p.setGain(3, std::nanf(""));
  EXPECT_TRUE(std::isnan(p.getGain(3)));
  EXPECT_EQ(p.getGain(15), 1.0f);
  EXPECT_TRUE(p.getMaskExtrapolationEnabled());
  p.setMaskExtrapolationEnabled(false);
  EXPECT_FALSE(p.getMaskExtrapolationEnabled());
}

TEST(OrvanProcessorTest, BusesOfSeveralModelsAreNumberedInModelOrder) {
  TempFolder folder;
  StftModel a, b;
  a.buses = {"A", "R1"};
  b.buses = {"B", "C", "R2"};
  auto p = makeProcessor({writeStftModel(folder, "a", a), writeStftModel(folder, "b", b)});
  EXPECT_EQ(p->getNumOfOutputBusses(false), 3);
  EXPECT_EQ(p->getNumOfOutputBusses(true), 4);
  const char* expected[] = {"A", "B", "C", "R2"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p->getOutputBusName(i), expected[i]);
  EXPECT_EQ(p->getOutputBusName(4), "");
  EXPECT_EQ(p->getOutputBusName(-1), "");

  OrvanProcessor empty;
  EXPECT_EQ(empty.getNumOfOutputBusses(true), 0);
  EXPECT_EQ(empty.getNumOfOutputBusses(false), 0);
  EXPECT_FALSE(empty.setFormat(hostFormat(1, 48000.0), hostFormat(1, 48000.0)));
}

// The mix takes the input frame channel by channel against frames of the host
// output's channel count, so the two counts must agree: other formats are
// refused, and a narrower input frame is refused rather than read past.
TEST(OrvanProcessorTest, InputAndOutputChannelCountsMustAgree) {
  TempFolder folder;
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct mode" : "mask mode");
    StftModel model;
    model.direct = direct;
    auto p = makeProcessor({writeStftModel(folder, "m", model)}, 2);
    EXPECT_FALSE(p->setFormat(hostFormat(1, 48000.0), hostFormat(2, 48000.0)));
    EXPECT_FALSE(p->setFormat(hostFormat(2, 48000.0), hostFormat(1, 48000.0)));
    const std::vector<Complex> bins(33, Complex(0.5f, 0.25f));
    EXPECT_THROW(p->process(spectrum(1, bins)), std::invalid_argument);
    const auto out = p->process(spectrum(2, bins));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().getNumChannels(), 2);
    EXPECT_NEAR(std::abs(out.front().getChannel(1)[3] - Complex(1.0f, 0.5f)), 0.0f, 1e-6f);
  }
}

TEST(OrvanProcessorTest, BlockingScalesWithTheHostRate) {
  TempFolder folder;
  StftModel model;
  model.rate = 44100.0;
  model.fft = 512, model.window = 512, model.hop = 255;
  const std::string path = writeStftModel(folder, "m", model);
  // Every ratio above 1 up to 2 doubles the sizes; halving rounds 127.5 to 128.
  struct Case {
    double hostRate;
    int hop;
  } cases[] = {{44100, 255}, {48000, 510}, {88200, 510}, {96000, 1020},
               {30000, 255}, {22050, 128}, {16000, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostRate);
    auto p = makeProcessor({path}, 1, c.hostRate);
    // The latency in blocks of one sample is two hops in the square-root Hann scheme.
    EXPECT_EQ(p->getLatency(1), 2 * c.hop);
  }
}

// A latency longer than a plug-in host can wait for is refused: at load when
// the model's own rate already gives it, and in setFormat when the host's
// rate does (hops scaled by a power of two take longer at a rate below the
// model's).
TEST(OrvanProcessorTest, LatencyBeyondTenSecondsIsRefused) {
  TempFolder folder;
  TestLayerKinds kinds;
  // Hops of 8192 samples at 48 kHz: 58 frames are 9.9 s, 59 frames 10.07 s.
  const auto write = [&](int frames) {
    ModelFileWriter w;
    w.sampleRate(48000.0).inputPacking(Packing::complex(4)).skipSensitivity(1);
    w.fftSize(16384).windowSize(16384).hopSize(8192);
    addScaleLayer(w, "late", "input", 1.0f, 1, frames);
    const std::string path = folder.file("late" + std::to_string(frames));
    w.output("late").write(path);
    return File(path);
  };
  OrvanProcessor p;
  EXPECT_FALSE(p.loadModelFiles({write(59)}));
  ASSERT_TRUE(p.loadModelFiles({write(58)}));
  EXPECT_TRUE(p.setFormat(hostFormat(1, 48000.0), hostFormat(1, 48000.0)));
  EXPECT_TRUE(p.setFormat(hostFormat(1, 96000.0), hostFormat(1, 96000.0)));
  const int latency = p.getLatency(1);
  // At 44.1 kHz the same hops last 10.8 s.
  EXPECT_FALSE(p.setFormat(hostFormat(1, 44100.0), hostFormat(1, 44100.0)));
  EXPECT_EQ(p.getLatency(1), latency);
}

TEST(OrvanProcessorTest, ModelLatencyAndFramesThatComeLateOrTwice) {
  TempFolder folder;
  TestLayerKinds kinds;
  StftModel delayed;
  delayed.latency = 2;
  auto p = makeProcessor({writeStftModel(folder, "late", delayed)});
  EXPECT_EQ(p->getLatency(64), 32 * (1 + 2));

  // A model that returns nothing keeps every input frame waiting.
  MisbehavingKind misbehaving;
  auto q = makeProcessor({writeMisbehavingModel(folder, "silent", Misbehaviour::silent)});
  const ComplexSignal32 frame = spectrum(1, std::vector<Complex>(33, Complex(0.5f, 0.25f)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q->process(frame).empty());
  EXPECT_TRUE(OrvanProcessorTestAccess::isQueueEmpty(*q));

  // Two spectra for one frame: one output now (one input frame waits), and the
  // second bus frame waits for the next input frame.
  auto r = makeProcessor({writeMisbehavingModel(folder, "twice", Misbehaviour::twice)});
  EXPECT_EQ(r->process(frame).size(), 1u);
  EXPECT_EQ(r->process(frame).size(), 1u);
  r->reset();
  EXPECT_EQ(r->process(frame).size(), 1u);
}

// A model is trusted to return one spectrum per input spectrum once its
// latency has passed. One that returns none, or two, must not make what waits
// for it grow with every frame it is given.
TEST(OrvanProcessorTest, BacklogOfAModelThatMissesItsRateStopsGrowing) {
  TempFolder folder;
  TestLayerKinds kinds;
  MisbehavingKind misbehaving;
  // None: the input frames wait in the history, which shares their samples.
  auto p = makeProcessor({writeMisbehavingModel(folder, "silent", Misbehaviour::silent)});
  const ComplexSignal32 frame = spectrum(1, std::vector<Complex>(33, Complex(0.5f, 0.25f)));
  for (int i = 0; i < 500; ++i) p->process(frame);
  const long owners = frame.getData().use_count();
  for (int i = 0; i < 500; ++i) p->process(frame);
  EXPECT_EQ(frame.getData().use_count(), owners);

  // Two: the surplus waits in the bus queue, so the output (the bus alone)
  // lags the input; the lag must stop growing.
  auto q = makeProcessor({writeMisbehavingModel(folder, "twice", Misbehaviour::twice)});
  q->setGain(1, 0.0f);
  float lag = 0.0f, lagHalfway = 0.0f;
  for (int k = 0; k < 1000; ++k) {
    const auto out = q->process(spectrum(1, std::vector<Complex>(33, Complex(float(k), 0.0f))));
    ASSERT_EQ(out.size(), 1u);
    lag = float(k) - out.front().getChannel(0)[0].real();
    if (k == 499) lagHalfway = lag;
  }
  EXPECT_EQ(lag, lagHalfway);

  // A model that throws on every frame: the frames it never answers must not
  // pile up either while the host catches and carries on.
  auto r = makeProcessor({writeMisbehavingModel(folder, "failing", Misbehaviour::failing)});
  for (int i = 0; i < 500; ++i) EXPECT_THROW(r->process(frame), std::runtime_error);
  const long failingOwners = frame.getData().use_count();
  for (int i = 0; i < 500; ++i) EXPECT_THROW(r->process(frame), std::runtime_error);
  EXPECT_EQ(frame.getData().use_count(), failingOwners);
}

// The spectral step's arithmetic (the sensitivity curve, channel adaptation,
// the mix of buses and residual) runs through the dispatched kernels, so these
// run on every variant.
class OrvanProcessorStepTest : public VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, OrvanProcessorStepTest, everyVariant(), variantTestName);

TEST_P(OrvanProcessorStepTest, ProcessSensitivityReshapesMagnitudesAndKeepsPhases) {
  OrvanProcessor p;
  const std::vector<float> magnitudes = {0.1f, 0.5f, 0.9f, 0.0f, 1.0f};
  ComplexSignal32 frame(1, 5);
  for (int b = 0; b < 5; ++b) frame.getWritableChannel(0)[b] = std::polar(magnitudes[b], 0.3f * b);
  const struct {
    float s;
    float expected[5];
  } cases[] = {{100.0f, {0.0016f, 0.2305f, 0.8754f, 0.0f, 1.0f}},
               {-100.0f, {0.3370f, 0.7208f, 0.9514f, 0.0f, 1.0f}},
               {0.0f, {0.1f, 0.5f, 0.9f, 0.0f, 1.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    const ComplexSignal32 shaped = OrvanProcessorTestAccess::processSensitivity(p, c.s, frame);
    for (int b = 0; b < 5; ++b) {
      EXPECT_NEAR(std::abs(shaped.getChannel(0)[b]), c.expected[b], 5e-5f) << b;
      if (magnitudes[b] > 0.0f) {
        EXPECT_NEAR(std::arg(shaped.getChannel(0)[b]), 0.3f * b, 1e-5f);
      }
    }
  }
}

TEST_P(OrvanProcessorStepTest, ChannelFormatAveragesThenCopies) {
  OrvanProcessor p;
  ComplexSignal32 stereo(2, 2);
  stereo.getWritableChannel(0)[0] = {1.0f, 2.0f};
  stereo.getWritableChannel(1)[0] = {3.0f, -2.0f};
  stereo.getWritableChannel(0)[1] = {0.0f, 0.0f};
  stereo.getWritableChannel(1)[1] = {1.0f, 1.0f};
  EXPECT_EQ(OrvanProcessorTestAccess::ensureChannelFormat(p, stereo, 2).getData(), stereo.getData());
  const ComplexSignal32 mono = OrvanProcessorTestAccess::ensureChannelFormat(p, stereo, 1);
  ASSERT_EQ(mono.getNumChannels(), 1);
  EXPECT_EQ(mono.getChannel(0)[0], Complex(2.0f, 0.0f));
  EXPECT_EQ(mono.getChannel(0)[1], Complex(0.5f, 0.5f));
  const ComplexSignal32 four = OrvanProcessorTestAccess::ensureChannelFormat(p, stereo, 4);
  ASSERT_EQ(four.getNumChannels(), 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(four.getChannel(c)[1], Complex(0.5f, 0.5f));
  const ComplexSignal32 spread = OrvanProcessorTestAccess::ensureChannelFormat(p, mono, 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(spread.getChannel(c)[0], Complex(2.0f, 0.0f));
}

TEST_P(OrvanProcessorStepTest, MaskModeMixesShapedMasksWithTheResidual) {
  TempFolder folder;
  TestLayerKinds kinds;
  StftModel mask;
  mask.direct = false;
  mask.scale = 0.0f;  // the model's mask is 0 everywhere...
  auto p = makeProcessor({writeStftModel(folder, "mask", mask)});
  const ComplexSignal32 frame = spectrum(1, std::vector<Complex>(33, Complex(0.5f, -0.25f)));
  // ...so the bus takes nothing and the residual (1 - 0) everything.
  auto out = p->process(frame);
  ASSERT_EQ(out.size(), 1u);
  for (int b = 0; b < 33; ++b) EXPECT_EQ(out.front().getChannel(0)[b], Complex(0.5f, -0.25f));
  p->setGain(1, 0.25f);
  out = p->process(frame);
  for (int b = 0; b < 33; ++b) EXPECT_EQ(out.front().getChannel(0)[b], Complex(0.125f, -0.0625f));
}

// The mix of two one-bus models by the rules of both modes, against a
// reference worked out in double precision. Mask mode: each mask is shaped by
// its bus's sensitivity, the residual mask 1 - (sum of shaped masks) by the
// residual's (bus 2), and the gain-weighted masks multiply the input. Direct
// mode: the sensitivities have no effect and the residual is the input minus
// the bus spectra.
TEST_P(OrvanProcessorStepTest, BothModesMixByTheirRules) {
  TempFolder folder;
  TestLayerKinds kinds;
  const float sensitivities[] = {40.0f, -60.0f, -30.0f};
  const double gains[] = {0.7, 1.5, 1.3};
  const double scales[] = {0.5, 0.25};
  auto shape = [](double s, std::complex<double> z) {
    const double v = std::exp(0.0075 * s), p = v - 1.0, m = std::abs(z);
    const double shaped =
        v < 1.0 ? std::pow(m + 1e-12, p) * m : std::pow(0.5 - 0.5 * std::cos(M_PI * m) + 1e-12, p) * m;
    return std::polar(shaped, std::arg(z));
  };
  std::vector<Complex> bins;
  for (int b = 0; b < 33; ++b) bins.push_back(std::polar(0.1f + 0.025f * b, 0.3f * b - 2.0f));

  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct mode" : "mask mode");
    std::vector<std::string> paths;
    for (int k = 0; k < 2; ++k) {
      StftModel m;
      m.direct = direct;
      m.scale = float(scales[k]);
      paths.push_back(writeStftModel(folder, "m" + std::to_string(k), m));
    }
    auto p = makeProcessor(paths);
    for (int bus = 0; bus < 3; ++bus) {
      p->setSensitivity(bus, sensitivities[bus]);
      p->setGain(bus, float(gains[bus]));
    }
    const auto out = p->process(spectrum(1, bins));
    ASSERT_EQ(out.size(), 1u);
    for (int b = 0; b < 33; ++b) {
      const std::complex<double> x(bins[b]);
      std::complex<double> expected;
      if (direct) {
        expected = gains[0] * scales[0] * x + gains[1] * scales[1] * x +
                   gains[2] * (x - (scales[0] + scales[1]) * x);
      } else {
        const std::complex<double> f0 = shape(sensitivities[0], scales[0] * x);
        const std::complex<double> f1 = shape(sensitivities[1], scales[1] * x);
        const std::complex<double> r = shape(sensitivities[2], 1.0 - (f0 + f1));
        expected = x * (gains[0] * f0 + gains[1] * f1 + gains[2] * r);
      }
      const std::complex<double> got(out.front().getChannel(0)[b]);
      EXPECT_NEAR(std::abs(got - expected), 0.0, 2e-6 + 1e-5 * std::abs(expected)) << "bin " << b;
    }
  }
}

// The stem separator runs its models on the pool; the same models run one by
// one in single-model processors give the same mix.
TEST_P(OrvanProcessorStepTest, StemSeparatorMatchesItsModelsRunOneAfterAnother) {
  TempFolder folder;
  TestLayerKinds kinds;
  const float scales[] = {0.5f, 2.0f, -1.0f};
  const float gains[] = {1.0f, 0.5f, 0.25f};
  const float residualGain = 0.1f;
  std::vector<std::string> paths;
  for (int k = 0; k < 3; ++k) {
    StftModel m;
    m.scale = scales[k];
    m.channels = 2;
    paths.push_back(writeStftModel(folder, "m" + std::to_string(k), m));
  }

  const int length = 4096;
  std::vector<std::vector<float>> input = {sineAndNoise(length, 0), sineAndNoise(length, 1)};
  auto run = [&](const std::vector<std::string>& models, const std::vector<float>& busGains, float residual) {
    std::vector<const char*> raw;
    for (const auto& m : models) raw.push_back(m.c_str());
    void* h = models.size() == 1 ? orvanCreateProcessor(raw[0], 2, 48000.0)
                                 : orvanCreateStemSeparator(int(raw.size()), raw.data(), 2, 48000.0);
    EXPECT_NE(h, nullptr);
    for (std::size_t b = 0; b < busGains.size(); ++b)
      orvanSetParameterValue(h, ORVAN_PARAM_BUS_GAIN + int(b), busGains[b]);
    orvanSetParameterValue(h, ORVAN_PARAM_BUS_GAIN + int(busGains.size()), residual);
    const float* rows[] = {input[0].data(), input[1].data()};
    orvanAddAudio(h, rows, length);
    std::vector<std::vector<float>> out(2, std::vector<float>(length / 2));
    float* outRows[] = {out[0].data(), out[1].data()};
    EXPECT_TRUE(orvanGetAudio(h, outRows, length / 2));
    orvanDeleteProcessor(h);
    return out;
  };

  const auto mixed = run(paths, {gains[0], gains[1], gains[2]}, residualGain);
  std::vector<std::vector<float>> expected(2, std::vector<float>(length / 2, 0.0f));
  std::vector<std::vector<float>> busSum(2, std::vector<float>(length / 2, 0.0f));
  for (int k = 0; k < 3; ++k) {
    const auto weighted = run({paths[k]}, {gains[k]}, 0.0f);
    const auto plain = run({paths[k]}, {1.0f}, 0.0f);
    for (int c = 0; c < 2; ++c)
      for (int t = 0; t < length / 2; ++t) {
        expected[c][t] += weighted[c][t];
        busSum[c][t] += plain[c][t];
      }
  }
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < length / 2; ++t) {
      const float want = expected[c][t] + residualGain * (input[c][t] - busSum[c][t]);
      ASSERT_NEAR(mixed[c][t], want, 1e-4f) << "channel " << c << " sample " << t;
    }
}

// On the pool each model's worker splits its output into bus frames (and, in
// mask mode, shapes them); run on the calling thread the processor does it
// all itself. Both give the same bits, for models of several buses, one of
// them late, with a sensitivity that changes while frames wait.
TEST_P(OrvanProcessorStepTest, ThePoolMixesModelsOfSeveralBusesAsTheCallingThreadDoes) {
  TempFolder folder;
  TestLayerKinds kinds;
  StftModel a, b;
  a.channels = b.channels = 2;
  a.buses = {"A", "B", "R1"};
  b.buses = {"C", "D", "E", "R2"};
  a.scale = 0.5f;
  b.scale = 1.5f;
  b.latency = 1;
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct mode" : "mask mode");
    a.direct = b.direct = direct;
    const std::vector<std::string> paths = {writeStftModel(folder, "a", a), writeStftModel(folder, "b", b)};
    auto pooled = makeProcessor(paths, 2), inline_ = makeProcessor(paths, 2);
    OrvanProcessorTestAccess::dropPool(*inline_);
    for (int bus = 0; bus < 6; ++bus) {
      for (OrvanProcessor* p : {pooled.get(), inline_.get()}) {
        p->setSensitivity(bus, 15.0f * float(bus) - 40.0f);
        p->setGain(bus, 0.5f + 0.25f * float(bus));
      }
    }
    int compared = 0;
    for (int k = 0; k < 5; ++k) {
      if (k == 2)
        for (OrvanProcessor* p : {pooled.get(), inline_.get()}) p->setSensitivity(1, 70.0f);
      std::vector<Complex> bins;
      for (int i = 0; i < 33; ++i) bins.push_back(std::polar(0.05f + 0.02f * float(i), 0.7f * float(i + k)));
      const auto got = pooled->process(spectrum(2, bins));
      const auto want = inline_->process(spectrum(2, bins));
      ASSERT_EQ(got.size(), want.size()) << "frame " << k;
      for (auto g = got.begin(), w = want.begin(); g != got.end(); ++g, ++w, ++compared) {
        for (int c = 0; c < 2; ++c)
          EXPECT_EQ(std::memcmp(g->getChannel(c), w->getChannel(c), 33 * sizeof(Complex)), 0)
              << "frame " << k;
      }
    }
    EXPECT_EQ(compared, 5);
  }
}

// A failing model on the pool: the failure reaches the caller only after every
// task of the frame has finished, so the processor can be reset or destroyed
// at once (the sanitizer build would see a task outliving its model).
TEST(OrvanProcessorTest, FailingModelOnThePoolIsReportedAfterAllTasksFinish) {
  TempFolder folder;
  MisbehavingKind misbehaving;
  StftModel good;
  const std::string failing = writeMisbehavingModel(folder, "failing", Misbehaviour::failing);
  const std::string goodPath = writeStftModel(folder, "good", good);
  for (int round = 0; round < 20; ++round) {
    auto p = makeProcessor({goodPath, failing, goodPath});
    const ComplexSignal32 frame = spectrum(1, std::vector<Complex>(33, Complex(1.0f, 0.0f)));
    EXPECT_THROW(p->process(frame), std::runtime_error);
    if (round % 2 == 0) {
      p->reset();
      EXPECT_THROW(p->process(frame), std::runtime_error);
    }
  }
}

}  // namespace
}  // namespace orvan::test
