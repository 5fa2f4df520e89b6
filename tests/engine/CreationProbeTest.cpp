// What a model would fail with in the audio path is refused when a processor
// is created: the creation probe runs each model on frames of zeros first, and
// leaves nothing of that behind.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModelProbe.h"
#include "OrvanEngine.h"
#include "support/MemoryInputStream.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/TestLayers.h"

namespace orvan::test {
namespace {

struct ProcessorDeleter {
  void operator()(void* p) const { orvanDeleteProcessor(p); }
};
using Processor = std::unique_ptr<void, ProcessorDeleter>;
// More than any probe here costs.
constexpr double kBudget = 1e12;

struct ModelDeleter {
  void operator()(void* m) const { orvanDeleteModel(m); }
};

std::vector<float> values(int n, float scale, float phase) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = scale * std::sin(1.3f * float(i) + phase);
  return v;
}

// A mono 48 kHz model in direct mode: complex packing of 33 bins, so a frame
// is [1, 33, 2]; FFT and window 64, hop 32.
ModelFileWriter stftModel() {
  ModelFileWriter w;
  w.sampleRate(48000.0).inputPacking(Packing::complex(33)).skipSensitivity(1);
  w.fftSize(64).windowSize(64).hopSize(32);
  return w;
}

// A 1 x 1 convolution from cin columns to two.
void addConv(ModelFileWriter& w, const std::string& name, const std::string& input, int cin) {
  w.beginLayer(name, static_cast<int>(LayerType::conv))
      .inputName(input)
      .tensor({1, 1, cin, 2}, values(2 * cin, 0.5f, 0.3f))
      .tensor({}, {})
      .int8(1)   // strideT
      .int8(1)   // strideF
      .int8(1)   // dilationT
      .int8(0)   // reserved
      .int8(0);  // offset
}

std::string writeTo(const TempFolder& folder, const std::string& name, const ModelFileWriter& w) {
  const std::string path = folder.file(name);
  w.write(path);
  return path;
}

// Audio through a processor in blocks of several sizes, resetting once: a
// model the probe accepted throws nothing.
void streamSomeAudio(void* processor) {
  std::vector<float> block(700);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(0.05f * float(i));
  for (int size : {1, 31, 32, 100, 700}) {
    orvanAddAudioInterleaved(processor, block.data(), size);
    std::vector<float> out(static_cast<std::size_t>(orvanGetNumOfPendingSamples(processor)));
    orvanGetAudioInterleaved(processor, out.data(), static_cast<int>(out.size()));
    if (size == 100) orvanResetProcessorState(processor);
  }
}

// Each case is a model the processor could not run, next to the same model
// with the fault mended. Every faulty one still loads as a model handle: the
// tensor-level interface lets its caller pick the shapes.
TEST(CreationProbeTest, ModelsThatWouldFailInTheAudioPathAreRefused) {
  TempFolder folder;
  TestLayerKinds kinds;
  using Build = std::function<void(ModelFileWriter&, bool faulty)>;
  const struct {
    const char* what;
    Build build;
  } cases[] = {
      {"conv weights for 3 columns, the packing gives 2",
       [](ModelFileWriter& w, bool faulty) {
         addConv(w, "conv", "input", faulty ? 3 : 2);
         w.output("conv");
       }},
      {"an output narrower than the buses it declares",
       [](ModelFileWriter& w, bool faulty) {
         w.busNames(faulty ? std::vector<std::string>{"A", "B", "Residual"}
                           : std::vector<std::string>{"A", "Residual"});
       }},
      {"an input packing the frame step cannot pack",
       [](ModelFileWriter& w, bool faulty) {
         w.inputPacking(faulty ? Packing::splitHistory(2, 31, 1) : Packing::split(2, 31));
         w.outputPacking(Packing::split(2, 31));
       }},
      {"an output packing the frame step cannot unpack",
       [](ModelFileWriter& w, bool faulty) {
         w.outputPacking(faulty ? Packing::splitHistory(2, 31, 1) : Packing::complex(33));
       }},
      // A warm-up that reports no latency: 200 frames of it is more than the
      // 64 frames a processor lets an input frame wait for its output.
      {"an output that first arrives after 200 frames",
       [](ModelFileWriter& w, bool faulty) {
         const int taps = faulty ? 401 : 41;
         w.beginLayer("warm", static_cast<int>(LayerType::separableChannelConv))
             .inputName("input")
             .tensor({taps}, values(taps, 0.01f, 0.0f))
             .tensor({1}, {1.0f});
         w.output("warm");
       }},
      // The output is fed at once; the conv in the other branch first receives
      // a frame when the separable conv's 20 frames of warm-up have passed.
      {"a misfit behind a warm-up, in a branch the output does not use",
       [](ModelFileWriter& w, bool faulty) {
         w.beginLayer("warm", static_cast<int>(LayerType::separableChannelConv))
             .inputName("input")
             .tensor({41}, values(41, 0.1f, 0.0f))
             .tensor({1}, {1.0f});
         addConv(w, "conv", "warm", faulty ? 3 : 2);
         w.output("input");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFileWriter faulty = stftModel(), mended = stftModel();
    c.build(faulty, true);
    c.build(mended, false);
    const std::string bad = writeTo(folder, "bad.model", faulty);
    const std::string good = writeTo(folder, "good.model", mended);

    EXPECT_EQ(orvanCreateProcessor(bad.c_str(), 1, 48000.0), nullptr);
    const char* stem[] = {good.c_str(), bad.c_str()};
    EXPECT_EQ(orvanCreateStemSeparator(2, stem, 1, 48000.0), nullptr);
    std::unique_ptr<void, ModelDeleter> model(orvanCreateModel(bad.c_str()));
    EXPECT_NE(model, nullptr);

    Processor processor(orvanCreateProcessor(good.c_str(), 1, 48000.0));
    ASSERT_NE(processor, nullptr);
    EXPECT_NO_THROW(streamSomeAudio(processor.get()));
  }

  // The tensor-level interface keeps its rules: a tensor the conv's weights
  // do not fit is refused when it is pushed.
  ModelFileWriter misfit = stftModel();
  addConv(misfit, "conv", "input", 3);
  const std::string path = writeTo(folder, "misfit.model", misfit.output("conv"));
  std::unique_ptr<void, ModelDeleter> model(orvanCreateModel(path.c_str()));
  ASSERT_NE(model, nullptr);
  const std::vector<float> frame(66, 0.0f);
  const int shape[3] = {1, 33, 2};
  EXPECT_THROW(orvanAddTensor(model.get(), frame.data(), 3, shape), std::invalid_argument);
}

// Every layer kind that keeps state between frames, in one graph of
// [1, 4, 2] frames (complex packing of 4 bins).
ModelFileWriter statefulModel() {
  ModelFileWriter w;
  w.sampleRate(48000.0).inputPacking(Packing::complex(4)).skipSensitivity(1);
  w.fftSize(8).windowSize(8).hopSize(4);
  w.beginLayer("dense", 14)
      .inputName("input")
      .tensor({4, 4, 2}, values(32, 0.4f, 0.1f))
      .tensor({4, 2}, values(8, 0.1f, 0.2f));
  w.beginLayer("norm", 7).inputName("dense").int8(1).tensor({2}, {1.5f, -0.5f}).tensor({2}, {0.25f, -0.125f});
  w.beginLayer("elu", 5).inputName("norm");
  w.beginLayer("concat", 9).inputNames({"norm", "elu"});
  w.beginLayer("conv", 2)
      .inputName("concat")
      .tensor({3, 3, 4, 2}, values(72, 0.3f, 0.4f))
      .tensor({2}, {0.05f, -0.05f})
      .int8(1)
      .int8(1)
      .int8(2)
      .int8(0)
      .int8(0);
  w.beginLayer("sep", 15)
      .inputName("conv")
      .tensor({3}, {0.5f, 0.25f, 0.25f})
      .tensor({3}, {0.25f, 0.5f, 0.25f});
  w.beginLayer("prenorm", 16).inputName("sep").tensor({3}, {0.5f, 0.3f, 0.2f});
  w.beginLayer("arprenorm", 23).inputName("prenorm").float32(0.25f).float32(0.875f).float32(0.05f);
  w.beginLayer("attend", 19)
      .inputName("arprenorm")
      .tensor({2, 2}, {0.75f, -0.5f, 0.25f, 1.0f})
      .tensor({4, 2}, values(8, 0.2f, 0.9f))
      .int8(1)  // lookahead
      .tensor({3, 2}, values(6, 0.5f, 1.1f));
  w.beginLayer("up", 3)
      .inputName("attend")
      .tensor({2, 2, 2, 2}, values(16, 0.4f, 0.7f))
      .tensor({2}, {-0.15f, 0.25f})
      .int16(2)
      .int8(1)
      .int8(1)
      .int8(0)
      .int8(0)
      .int8(0);
  return w.output("up");
}

// A probed model runs exactly as a model that was only loaded: the probe's
// frames leave no trace in any layer's state or in the history.
TEST(CreationProbeTest, AProbedModelRunsAsIfFreshlyLoaded) {
  const std::string bytes = statefulModel().bytes();
  NeuralModel<float> probed, fresh;
  ASSERT_TRUE(probed.loadModel(std::make_shared<MemoryInputStream>(bytes)));
  ASSERT_TRUE(fresh.loadModel(std::make_shared<MemoryInputStream>(bytes)));
  ASSERT_TRUE(ModelProbe::run(probed, 1, 65, kBudget));
  ASSERT_EQ(probed.history().size(), fresh.history().size());

  int spectra = 0;
  for (int frame = 0; frame < 12; ++frame) {
    SCOPED_TRACE(frame);
    ComplexSignal32 spectrum(1, 5);
    for (int b = 0; b < 5; ++b)
      spectrum.getWritableChannel(0)[b] = std::polar(1.0f + 0.3f * float(b), 0.7f * float(frame * 5 + b));
    const std::vector<ComplexSignal32> a = probed.process(spectrum), b = fresh.process(spectrum);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t s = 0; s < a.size(); ++s) {
      ASSERT_EQ(a[s].getNumChannels(), b[s].getNumChannels());
      for (int bin = 0; bin < 5; ++bin) EXPECT_EQ(a[s].getChannel(0)[bin], b[s].getChannel(0)[bin]) << bin;
    }
    spectra += static_cast<int>(a.size());
  }
  EXPECT_GT(spectra, 0);
}

// A transposed conv with a time stride of 2 and an offset of 1 finishes one
// frame for its first slice and two for each later one, of which it releases
// one per push and sends the other with the next: its plan says two slices a
// frame, one behind at first, and the probe finds it keeps to that.
TEST(CreationProbeTest, AnUpsamplingModelKeepsToItsPlan) {
  ModelFileWriter w = stftModel();
  w.beginLayer("up", static_cast<int>(LayerType::transposedConv))
      .inputName("input")
      .tensor({1, 1, 2, 2}, {1.0f, 0.0f, 0.0f, 1.0f})
      .tensor({}, {})
      .int16(2)
      .int8(2)  // strideT
      .int8(1)
      .int8(0)
      .int8(0)
      .int8(1);  // offset
  const std::string bytes = w.output("up").bytes();
  NeuralModel<float> model;
  ASSERT_TRUE(model.loadModel(std::make_shared<MemoryInputStream>(bytes)));
  const LayerPlan& output = model.plan().output();
  EXPECT_EQ(output.flow.rate, (SliceRate{2, 1}));
  EXPECT_EQ(output.output.features, 33);
  EXPECT_EQ(output.output.columns, 2);
  EXPECT_TRUE(ModelProbe::run(model, 1, 65, kBudget));
}

// A multi-input record whose input count is 0 or less names no inputs: the
// layer, and what hangs below it, is never pushed. The probe counts only what
// delivers, and the processor runs.
TEST(CreationProbeTest, AMultiInputLayerWithoutInputsIsLeftOut) {
  TempFolder folder;
  for (int count : {0, -1}) {
    SCOPED_TRACE(count);
    ModelFileWriter w = stftModel();
    w.beginLayer("none", static_cast<int>(LayerType::concat)).int16(count);
    w.beginLayer("after", static_cast<int>(LayerType::relu)).inputName("none");
    w.output("input");
    NeuralModel<float> model;
    ASSERT_TRUE(model.loadModel(std::make_shared<MemoryInputStream>(w.bytes())));
    EXPECT_TRUE(model.plan().find(model.layers().at("after").get())->flow.rate.isZero());
    EXPECT_TRUE(ModelProbe::run(model, 1, 65, kBudget));

    Processor processor(orvanCreateProcessor(writeTo(folder, "m.model", w).c_str(), 1, 48000.0));
    ASSERT_NE(processor, nullptr);
    EXPECT_NO_THROW(streamSomeAudio(processor.get()));
  }
}

// The probe gives up when the output comes later than it may, when the
// frames its plan needs cost more than it may spend, and when an output is
// narrower than the buses need.
TEST(CreationProbeTest, ProbeLimits) {
  // A separable conv whose 41 time taps hold back its first 20 frames.
  ModelFileWriter w = stftModel();
  w.beginLayer("warm", static_cast<int>(LayerType::separableChannelConv))
      .inputName("input")
      .tensor({41}, values(41, 0.1f, 0.0f))
      .tensor({1}, {1.0f});
  const std::string bytes = w.output("warm").bytes();
  NeuralModel<float> model;
  ASSERT_TRUE(model.loadModel(std::make_shared<MemoryInputStream>(bytes)));
  const double cost = static_cast<double>(ModelProbe::framesFor(model)) * model.plan().workPerFrame();
  EXPECT_EQ(ModelProbe::framesFor(model), 2 * 21 + 1);
  EXPECT_TRUE(ModelProbe::run(model, 1, 21, cost));
  EXPECT_FALSE(ModelProbe::run(model, 1, 20, cost));  // the output comes with frame 21
  EXPECT_FALSE(ModelProbe::run(model, 1, 21, 0.99 * cost));
  EXPECT_FALSE(ModelProbe::run(model, 2, 21, cost));  // one channel for two
}

}  // namespace
}  // namespace orvan::test
