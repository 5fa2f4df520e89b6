// A model's plan is worked out from its records when it loads: how often each
// layer passes a slice on, how far ahead of or behind that rate it may run,
// its dims, work and memory. Graphs whose queues would grow without end are
// refused; for every model that loads, what the layers do over a long stream
// stays within the plan (PlanWatch).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "neural/BaseQueuedLayer.h"
#include "neural/ModelPlan.h"
#include "neural/NeuralModel.h"
#include "neural/PlanWatch.h"
#include "support/EncoderDecoderModel.h"
#include "support/LayerKindModels.h"
#include "support/LayerRecords.h"
#include "support/MemoryInputStream.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/TestLayers.h"

namespace orvan {
namespace {

using test::ModelFileWriter;
using test::Packing;

bool load(NeuralModel<float>& model, const ModelFileWriter& writer) {
  return model.loadModel(std::make_shared<test::MemoryInputStream>(writer.bytes()));
}

const LayerPlan& planOf(const NeuralModel<float>& model, const std::string& name) {
  return *model.plan().find(model.layers().at(name).get());
}

// A 1 x 1 convolution of one column with the given time stride and offset.
void addConv(ModelFileWriter& w, const std::string& name, const std::string& input, int strideT, int offset) {
  test::addConv(w, name, input, {1, 1, 1, 1}, {0.5f}, {}, strideT, 1, offset);
}

// A transposed convolution of one column with the given time stride and offset.
void addTransposedConv(ModelFileWriter& w, const std::string& name, const std::string& input, int strideT,
                       int offset) {
  test::addTransposedConv(w, name, input, {1, 1, 1, 1}, {0.5f}, 1, {}, strideT, 1, offset);
}

// Frames of [1, 4, 1] (magnitude packing of four bins).
ModelFileWriter smallFrames() {
  ModelFileWriter w;
  w.inputPacking(Packing::magnitude(4));
  return w;
}

ComplexSignal32 noise(int channels, int bins, int frame) {
  ComplexSignal32 s(channels, bins);
  for (int c = 0; c < channels; ++c)
    for (int b = 0; b < bins; ++b)
      s.getWritableChannel(c)[b] =
          std::polar(0.5f + 0.4f * std::sin(0.7f * float(frame + b)), 1.3f * float(frame * bins + b + c));
  return s;
}

// Runs frames through model under a watch; the first departure from its plan,
// or nothing.
std::string departureOver(NeuralModel<float>& model, int frames, int bins) {
  PlanWatch watch(model);
  for (int f = 0; f < frames && watch.departure().empty(); ++f) {
    model.process(noise(model.header().numOfInputChannels, bins, f));
  }
  return watch.departure();
}

TEST(ModelPlanTest, StridesDivideAndMultiplyTheRate) {
  ModelFileWriter w = smallFrames();
  addConv(w, "down", "input", 3, 2);
  addTransposedConv(w, "up", "down", 6, 1);
  addConv(w, "again", "up", 2, 0);
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, w.output("again")));
  EXPECT_EQ(planOf(model, "input").flow.rate, (SliceRate{1, 1}));
  EXPECT_EQ(planOf(model, "down").flow.rate, (SliceRate{1, 3}));
  EXPECT_EQ(planOf(model, "up").flow.rate, (SliceRate{2, 1}));
  EXPECT_EQ(model.plan().output().flow.rate, (SliceRate{1, 1}));
  // The conv ticks the layers below on two input slices in three.
  EXPECT_NEAR(planOf(model, "up").ticksIn, 2.0 / 3.0, 1e-12);
  EXPECT_EQ(planOf(model, "down").output.features, 4);
  EXPECT_EQ(departureOver(model, 300, 4), "");
  // The conv's first slice is slice 2, the transposed conv drops its first
  // frame: every layer has passed something on after a handful of frames.
  EXPECT_LE(model.plan().framesUntilEveryLayerDelivers(), 12);
}

// A multi-input layer fires once per complete set: inputs that deliver at
// different rates would leave one queue growing with every frame.
TEST(ModelPlanTest, AJoinOfDifferentRatesIsRefused) {
  struct Case {
    const char* what;
    int strideT;       // of the conv in the second branch
    bool feedsOutput;  // the join feeds the output, else a branch that feeds nothing
    bool loads;
  } cases[] = {{"half the rate, feeding the output", 2, true, false},
               {"half the rate, feeding nothing", 2, false, false},
               {"the same rate, feeding the output", 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFileWriter w = smallFrames();
    w.beginLayer("sig", static_cast<int>(LayerType::sigmoid)).inputName("input");
    addConv(w, "side", "input", c.strideT, 0);
    w.beginLayer("join", static_cast<int>(LayerType::concat)).inputNames({"input", "side"});
    NeuralModel<float> model;
    EXPECT_EQ(load(model, w.output(c.feedsOutput ? "join" : "sig")), c.loads);
  }
  // A strided branch brought back to the full rate joins as it should.
  ModelFileWriter w = smallFrames();
  addConv(w, "down", "input", 2, 0);
  addTransposedConv(w, "up", "down", 2, 0);
  w.beginLayer("join", static_cast<int>(LayerType::arithmetic)).inputNames({"input", "up"}).int8(2);
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, w.output("join")));
  EXPECT_EQ(departureOver(model, 200, 4), "");
}

// A queue holds at most what its input may run ahead plus what the layer
// may lag: a branch that looks three frames ahead keeps three slices of the
// other waiting, and no more however long the stream.
TEST(ModelPlanTest, AQueueHoldsNoMoreThanItsPlanned) {
  ModelFileWriter w = smallFrames();
  w.beginLayer("ahead", static_cast<int>(LayerType::selfAttention))
      .inputName("input")
      .tensor({1, 1}, {1.0f})
      .tensor({4, 1}, {0.0f, 0.0f, 0.0f, 0.0f})
      .int8(3)
      .tensor({}, {});
  w.beginLayer("join", static_cast<int>(LayerType::concat)).inputNames({"input", "ahead"});
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, w.output("join")));
  const LayerPlan& join = planOf(model, "join");
  EXPECT_EQ(join.flow.lag, 3.0);
  // Its result [1, 4, 2], the slice arrivals are copied through, and three
  // queued slices of the first input.
  EXPECT_EQ(join.keptElements, 8 + 4 + 3 * 4);
  EXPECT_EQ(departureOver(model, 100, 4), "");
  auto* queued = dynamic_cast<BaseQueuedLayer<float>*>(model.layers().at("join").get());
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->inputQueues.front().tensors.size(), 3u);
}

// Every layer kind, in the library's own test models and the realistic
// encoder/decoder, keeps to its plan over a long stream of changing frames.
TEST(ModelPlanTest, EveryKindKeepsToItsPlan) {
  test::TempFolder folder;
  using test::layerKinds::Model;
  std::vector<std::string> paths;
  for (Model m : {Model::strided, Model::attentive, Model::grouped, Model::magnitude})
    for (bool mask : {true, false}) paths.push_back(test::layerKinds::write(folder, m, mask));
  paths.push_back(folder.file("encoder-decoder.model"));
  test::writeEncoderDecoderModel(paths.back());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    NeuralModel<float> model;
    ASSERT_TRUE(model.loadModel(test::openForReading(path)));
    EXPECT_EQ(departureOver(model, 120, model.header().fftSize / 2 + 1), "");
    EXPECT_GT(model.plan().workPerFrame(), 0.0);
  }
}

// A layer that does not do what it declares is caught by the watch: here
// one that says it passes each slice on once, and passes it on twice.
class Doubler : public BaseLayer<float> {
 public:
  Doubler(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int, LayerType type)
      : BaseLayer<float>(layers, stream, type) {}
  bool push(const Tensor<float>& tensor, BaseLayer<float>*) override {
    return pushToConsumers(tensor) | pushToConsumers(tensor);
  }
};

TEST(ModelPlanTest, TheWatchNamesALayerThatDepartsFromItsPlan) {
  test::LayerKindOverride<Doubler> doubling(LayerType::relu);
  ModelFileWriter w = smallFrames();
  w.beginLayer("double", static_cast<int>(LayerType::relu)).inputName("input");
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, w.output("double")));
  EXPECT_EQ(departureOver(model, 3, 4), "layer \"double\" passed on more slices than planned");
}

// The plan's work follows the weights: a conv of twice the output channels
// costs about twice as much a frame.
TEST(ModelPlanTest, WorkGrowsWithTheArithmetic) {
  const auto planned = [](int channels) {
    ModelFileWriter w;
    w.inputPacking(Packing::complex(256));
    w.beginLayer("conv", static_cast<int>(LayerType::conv))
        .inputName("input")
        .tensor({3, 3, 2, channels}, std::vector<float>(static_cast<std::size_t>(18 * channels), 0.1f))
        .tensor({}, {})
        .int8(1)
        .int8(1)
        .int8(1)
        .int8(0)
        .int8(0);
    NeuralModel<float> model;
    EXPECT_TRUE(load(model, w.output("conv")));
    return model.plan().workPerFrame();
  };
  const double narrow = planned(64), wide = planned(128);
  // 256 bins x 9 taps x 2 channels x 64 lanes of multiply-adds at least.
  EXPECT_GE(narrow, 256.0 * 9 * 2 * 64);
  EXPECT_NEAR(wide / narrow, 2.0, 0.2);
}

}  // namespace
}  // namespace orvan
