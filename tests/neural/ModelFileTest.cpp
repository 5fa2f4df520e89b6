/*
 * Exercises NeuralModel::loadModel end to end on files built with ModelFileWriter and written to a
 * temporary folder. It covers magic strings, header layouts for each version, packing formats and
 * the bin, feature and history counts they yield, and malformed headers and layer records. It also
 * covers the graph and latency that layer records build, truncated files, and bounds on graph
 * depth, branching and memory per frame. Each load goes through a real file via the fixture
 * helpers, and the fixture's TestLayerKinds keeps the scale and sum test kinds available. A failed
 * load must leave an earlier loaded model as it was.
 */
#include <gtest/gtest.h>

#include <functional>

#include "neural/NeuralModel.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/TestLayers.h"

namespace orvan {
namespace {

using test::addScaleLayer;
using test::addSumLayer;
using test::ModelFileWriter;
using test::Packing;
using test::ScaleLayer;
using test::SumLayer;

class ModelFileTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file and loads from it. loadModel's bool is the only sign of
  // success the tests use.
  bool load(NeuralModel<float>& model, const std::string& bytes) {
    const std::string path = folder.file("m.model");
    test::writeBytes(path, bytes);
    return model.loadModel(test::openForReading(path));
  }
  bool load(NeuralModel<float>& model, const ModelFileWriter& writer) { return load(model, writer.bytes()); }
  // Loads into a fresh model, for tests that only ask whether a file is accepted.
  bool loads(const ModelFileWriter& writer) {
    NeuralModel<float> model;
    return load(model, writer);
  }

  // input -> a (scale 2, float16 gain) -> sum(a, b) -> output, input -> b
  // (scale 3), with bus names and grouped packing: every kind of field.
  static ModelFileWriter severalRecords() {
    // grouped(2, 6, 2) gives 2 + 6 = 8 bins, the count the failed-load test expects to survive.
    ModelFileWriter w;
    w.inputChannels(2).inputPacking(Packing::grouped(2, 6, 2)).outputPacking(Packing::split(2, 6));
    w.busNames({"vocals", "drums", "rest"});
    // Layer a is written field by field, so its gain is stored as a half-precision tensor.
    w.beginLayer("a", test::TestLayerKinds::scaleCode)
        .inputName("input")
        .tensorHalf({1}, {0x4000})
        .int8(1)
        .int8(0);
    addScaleLayer(w, "b", "input", 3.0f);
    addSumLayer(w, "sum", {"a", "b"});
    return w.output("sum");
  }

  // Holds the file that each load writes and reads back.
  test::TempFolder folder;
  test::TestLayerKinds kinds;
};

TEST_F(ModelFileTest, DefaultModelIsTheIdentityGraph) {
  NeuralModel<float> model;
  EXPECT_EQ(model.layers().size(), 2u);
  EXPECT_EQ(findLayer<float>(model.layers(), "input"), model.inputLayer().get());
  EXPECT_EQ(findLayer<float>(model.layers(), "output"), model.outputLayer().get());
  // The default graph wires input straight to output, so a push reaches the output.
  EXPECT_TRUE(model.inputLayer()->push(Tensor<float>({1, 2, 1}), nullptr));
  EXPECT_EQ(model.outputLayer()->outputTensors.size(), 1u);
  EXPECT_TRUE(model.history().empty());
  EXPECT_EQ(model.header().groupSize, 1);
  EXPECT_TRUE(model.maskExtrapolationEnabled());
}

TEST_F(ModelFileTest, MagicStrings) {
  const struct {
    std::string magic;
    bool accepted;
  } cases[] = {
      {"ORVAN.model", true},  {"Qelt.model", true},
      {"ORVAN.modeL", false}, {std::string("Qelt.model\0", 11), false},
      {"ORVAN.mode", false},  {"", false},
  };
  // Only the two exact magic strings load. A case change, a trailing NUL, a missing last character
  // and an empty string are all refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magic);
    EXPECT_EQ(loads(ModelFileWriter().magic(c.magic)), c.accepted);
  }
  NeuralModel<float> model;
  EXPECT_FALSE(load(model, std::string("\xff\xff\xff\x7f", 4)));  // a huge magic length
  EXPECT_FALSE(load(model, ""));
  // A null stream makes the load fail with false.
  EXPECT_FALSE(model.loadModel(nullptr));
}

TEST_F(ModelFileTest, EveryVersionReadsItsOwnLayout) {
  // A version below 0x1004 is refused.
  EXPECT_FALSE(loads(ModelFileWriter().version(0x1003)));
  for (int version = 0x1004; version <= 0x100a; ++version) {
    SCOPED_TRACE(version);
    ModelFileWriter w;
    // The same header values are written for each version, so only the layout the reader expects
    // changes between runs.
    w.version(version).modelId(-7).sampleRate(48000.0).fftSize(512).windowSize(400).hopSize(128);
    w.skipSensitivity(1).outputChannels(2).busNames({"one", "two", "rest"});
    Tensor<float> quarter({1, 1});
    quarter.getWritableValues()[0] = 0.25f;
    w.beginLayer("g", test::TestLayerKinds::scaleCode).inputName("input").tensor(quarter).int8(1).int8(0);
    w.output("g");
    NeuralModel<float> model;
    ASSERT_TRUE(load(model, w));
    EXPECT_EQ(model.header().modelId, -7);
    EXPECT_EQ(model.header().sampleRate, 48000.0);
    EXPECT_EQ(model.header().skipSensitivity, 1);
    EXPECT_EQ(model.header().numOfOutputChannels, 2);
    EXPECT_EQ(model.header().fftSize, 512);
    // For 0x1004 the window size reads as the FFT size, 512, not the written 400.
    EXPECT_EQ(model.header().windowSize, version == 0x1004 ? 512 : 400);
    EXPECT_EQ(model.header().hopSize, 128);
    // Before 0x1006 the written bus names are not used and two fixed names appear.
    // numOfOutputBusses is then 1, and 2 afterwards, one fewer than the names.
    const std::list<std::string> buses = version < 0x1006 ? std::list<std::string>{"Processed", "Residual"}
                                                          : std::list<std::string>{"one", "two", "rest"};
    EXPECT_EQ(model.header().outputBusNames, buses);
    EXPECT_EQ(model.header().numOfOutputBusses, version < 0x1006 ? 1 : 2);
    auto* gain = dynamic_cast<ScaleLayer*>(findLayer<float>(model.layers(), "g"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->gain.getValues()[0], 0.25f);  // the tensor record matched the version
  }
}

TEST_F(ModelFileTest, PackingFormatsSetBinsAndFeatures) {
  // Each row gives a packing and the header values it should yield. For example, split(8, 120)
  // gives 8 + 120 = 128 bins and 152 features, grouped(8, 120, 4) keeps 128 bins with 38 features,
  // and splitHistory(4, 12, 3) gives 16 bins and 3 history frames.
  const struct {
    Packing packing;
    int numOfBins, splitBin, groupSize, numOfFeatures, historyFrames;
  } cases[] = {
      {Packing::magnitude(257), 257, 0, 1, 257, 1},       {Packing::complex(257), 257, 0, 1, 257, 1},
      {Packing::split(8, 120), 128, 8, 1, 152, 1},        {Packing::grouped(8, 120, 4), 128, 8, 4, 38, 1},
      {Packing::grouped(1, 4, 3), 5, 1, 3, 2, 1},  // a partial last group is not packed
      {Packing::splitHistory(4, 12, 3), 16, 4, 1, 28, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packing.format);
    NeuralModel<float> model;
    ASSERT_TRUE(load(model, ModelFileWriter().inputChannels(3).inputPacking(c.packing)));
    EXPECT_EQ(model.header().inputPackingFormat, c.packing.format);
    EXPECT_EQ(model.header().outputPackingFormat, c.packing.format);
    EXPECT_EQ(model.header().numOfBins, c.numOfBins);
    EXPECT_EQ(model.header().splitBin, c.splitBin);
    EXPECT_EQ(model.header().groupSize, c.groupSize);
    EXPECT_EQ(model.header().numOfFeatures, c.numOfFeatures);
    // The model keeps historyFrames frames, each of 3 channels × numOfBins complex values, all
    // zero after loading.
    ASSERT_EQ(model.history().size(), static_cast<std::size_t>(c.historyFrames));
    for (const ComplexSignal32& frame : model.history()) {
      ASSERT_EQ(frame.getNumChannels(), 3);
      ASSERT_EQ(frame.getNumSamples(), c.numOfBins);
      for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < c.numOfBins; ++b) ASSERT_EQ(frame.getChannel(ch)[b], std::complex<float>());
    }
  }
}

TEST_F(ModelFileTest, MalformedHeadersAreRefused) {
  using Change = std::function<void(ModelFileWriter&)>;
  // Each change breaks one header field of an otherwise valid writer. The breaks are unknown
  // packing codes, a group size below 1, negative counts or sizes, a 127-channel 32767-bin
  // 32767-frame history, more layers declared than written, and an output record naming nothing or
  // the output layer itself.
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"input packing 0", [](ModelFileWriter& w) { w.inputPacking(Packing::code(0)); }},
      {"input packing 3", [](ModelFileWriter& w) { w.inputPacking(Packing::code(3)); }},
      {"input packing 7", [](ModelFileWriter& w) { w.inputPacking(Packing::code(7)); }},
      {"input packing -1", [](ModelFileWriter& w) { w.inputPacking(Packing::code(-1)); }},
      {"output packing 7", [](ModelFileWriter& w) { w.outputPacking(Packing::code(7)); }},
      {"output packing 3", [](ModelFileWriter& w) { w.outputPacking(Packing::code(3)); }},
      {"group size 0", [](ModelFileWriter& w) { w.inputPacking(Packing::grouped(2, 4, 0)); }},
      {"group size -2", [](ModelFileWriter& w) { w.inputPacking(Packing::grouped(2, 4, -2)); }},
      {"negative channels", [](ModelFileWriter& w) { w.inputChannels(-1); }},
      {"negative output channels", [](ModelFileWriter& w) { w.outputChannels(-2); }},
      {"negative bins", [](ModelFileWriter& w) { w.inputPacking(Packing::magnitude(-4)); }},
      {"negative split bin", [](ModelFileWriter& w) { w.inputPacking(Packing::split(-1, 4)); }},
      {"negative count", [](ModelFileWriter& w) { w.inputPacking(Packing::split(4, -1)); }},
      {"negative history", [](ModelFileWriter& w) { w.inputPacking(Packing::splitHistory(1, 2, -1)); }},
      {"huge history",
       [](ModelFileWriter& w) { w.inputChannels(127).inputPacking(Packing::splitHistory(0, 32767, 32767)); }},
      {"negative bus count", [](ModelFileWriter& w) { w.busCount(-1); }},
      {"negative FFT size", [](ModelFileWriter& w) { w.fftSize(-8); }},
      {"negative window size", [](ModelFileWriter& w) { w.windowSize(-8); }},
      {"negative hop size", [](ModelFileWriter& w) { w.hopSize(-1); }},
      {"more layers than records", [](ModelFileWriter& w) { w.layerCount(1); }},
      {"output record names nothing", [](ModelFileWriter& w) { w.output("nothing"); }},
      {"output record names the output", [](ModelFileWriter& w) { w.output("output"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFileWriter w;
    c.change(w);
    // Each case must fail by returning false; a throw would fail the test.
    EXPECT_FALSE(loads(w));
  }
}

TEST_F(ModelFileTest, MalformedLayerRecordsAreRefused) {
  using Change = std::function<void(ModelFileWriter&)>;
  const int scale = test::TestLayerKinds::scaleCode;
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"type 0", [](ModelFileWriter& w) { w.beginLayer("x", 0).inputName("input"); }},
      {"type 1", [](ModelFileWriter& w) { w.beginLayer("x", 1).inputName("input"); }},
      {"type 8", [](ModelFileWriter& w) { w.beginLayer("x", 8).inputName("input"); }},
      {"type 13", [](ModelFileWriter& w) { w.beginLayer("x", 13).inputName("input"); }},
      {"type 24", [](ModelFileWriter& w) { w.beginLayer("x", 24).inputName("input"); }},
      {"type 65535", [](ModelFileWriter& w) { w.beginLayer("x", 65535).inputName("input"); }},
      {"input defined later",
       [](ModelFileWriter& w) {
         // b names c before c's record has been read.
         addScaleLayer(w, "b", "c", 1.0f);
         addScaleLayer(w, "c", "input", 1.0f);
       }},
      {"own name as input", [](ModelFileWriter& w) { addScaleLayer(w, "a", "a", 1.0f); }},
      {"name used twice",
       [](ModelFileWriter& w) {
         // The second record reuses the name a.
         addScaleLayer(w, "a", "input", 1.0f);
         addScaleLayer(w, "a", "input", 1.0f);
       }},
      {"named input", [](ModelFileWriter& w) { addScaleLayer(w, "input", "input", 1.0f); }},
      {"named output", [](ModelFileWriter& w) { addScaleLayer(w, "output", "input", 1.0f); }},
      {"input named twice",
       [](ModelFileWriter& w) {
         addScaleLayer(w, "a", "input", 1.0f);
         // A multi-input record lists a twice.
         addSumLayer(w, "s", {"a", "a"});
       }},
      {"tensor element type 2",
       [scale](ModelFileWriter& w) {
         // tensorRecord takes element type, rank, dims and raw data; element type 2 is not
         // accepted.
         w.beginLayer("a", scale).inputName("input").tensorRecord(2, 1, {1}, "abcd").int8(1).int8(0);
       }},
      {"negative rank",
       [scale](ModelFileWriter& w) {
         w.beginLayer("a", scale).inputName("input").tensorRecord(1, -3, {}, "").int8(1).int8(0);
       }},
      {"negative dim",
       [scale](ModelFileWriter& w) {
         w.beginLayer("a", scale).inputName("input").tensorRecord(1, 2, {-1, -4}, "abcd").int8(1).int8(0);
       }},
      {"overflowing element count",
       [scale](ModelFileWriter& w) {
         // 65536 × 65536 × 4 = 2^34 elements, which no 32-bit count can hold.
         w.beginLayer("a", scale)
             .inputName("input")
             .tensorRecord(1, 3, {65536, 65536, 4}, "")
             .int8(1)
             .int8(0);
       }},
      {"more data than the file holds",
       [scale](ModelFileWriter& w) {
         // 2^28 elements are declared, but only four bytes of data follow.
         w.beginLayer("a", scale).inputName("input").tensorRecord(1, 1, {1 << 28}, "abcd").int8(1).int8(0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFileWriter w;
    c.change(w);
    EXPECT_FALSE(loads(w));
  }
}

TEST_F(ModelFileTest, LayerRecordsBuildTheGraph) {
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, severalRecords()));
  auto* a = findLayer<float>(model.layers(), "a");
  auto* b = findLayer<float>(model.layers(), "b");
  auto* sum = dynamic_cast<SumLayer*>(findLayer<float>(model.layers(), "sum"));
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(model.layers().size(), 5u);
  // Consumers are listed in record order: a, then b.
  EXPECT_EQ(model.inputLayer()->consumers, (std::list<BaseLayer<float>*>{a, b}));
  EXPECT_EQ(sum->inputs, (std::vector<BaseLayer<float>*>{a, b}));
  EXPECT_EQ(sum->consumers, (std::list<BaseLayer<float>*>{model.outputLayer().get()}));
  EXPECT_EQ(dynamic_cast<ScaleLayer*>(a)->gain.getValues()[0], 2.0f);  // float16 0x4000

  Tensor<float> frame({1, 1, 1});
  frame.getWritableValues()[0] = 1.0f;
  EXPECT_TRUE(model.inputLayer()->push(frame, nullptr));
  ASSERT_EQ(model.outputLayer()->outputTensors.size(), 1u);
  EXPECT_EQ(model.outputLayer()->outputTensors.front().getValues()[0], 5.0f);  // 2 + 3
  EXPECT_EQ(model.header().latencyInFrames, 0);
}

TEST_F(ModelFileTest, IdentityFileAndTrailingBytes) {
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, ModelFileWriter().bytes() + "trailing bytes are ignored"));
  EXPECT_EQ(model.layers().size(), 2u);
  EXPECT_EQ(model.header().latencyInFrames, 0);
  // With no layer records, the output record wires input straight to output.
  EXPECT_EQ(model.inputLayer()->consumers, (std::list<BaseLayer<float>*>{model.outputLayer().get()}));
}

TEST_F(ModelFileTest, LatencyIsTheLongestPathToTheOutput) {
  ModelFileWriter w;
  // The last two arguments go into the scale record. The path input→a→b sums 2 + 3 = 5, against 4
  // for c alone, and the longer path sets the latency.
  addScaleLayer(w, "a", "input", 1.0f, 1, 2);
  addScaleLayer(w, "b", "a", 1.0f, 1, 3);
  addScaleLayer(w, "c", "input", 1.0f, 1, 4);
  addSumLayer(w, "s", {"b", "c"});
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, w.output("s")));
  EXPECT_EQ(model.header().latencyInFrames, 5);
}

// Every prefix of a file that holds a header with bus names, single- and
// multi-input records and tensors is refused: wherever the file ends, the load
// fails without crashing, leaking or reading out of bounds.
TEST_F(ModelFileTest, EveryTruncationIsRefused) {
  // Every shorter prefix must fail. The final full load shows the prefixes failed only because
  // they were cut.
  const std::string full = severalRecords().bytes();
  for (std::size_t length = 0; length < full.size(); ++length) {
    NeuralModel<float> model;
    ASSERT_FALSE(load(model, full.substr(0, length))) << "prefix of " << length << " bytes loaded";
  }
  NeuralModel<float> model;
  EXPECT_TRUE(load(model, full));
}

TEST_F(ModelFileTest, AFailedLoadLeavesTheModelAsItWas) {
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, severalRecords()));
  const LayerMap before = model.layers();
  const auto consumers = model.inputLayer()->consumers;
  // A file with magnitude(9) packing, cut two bytes short so that its load fails near the end.
  const std::string full = severalRecords().inputPacking(Packing::magnitude(9)).bytes();
  EXPECT_FALSE(load(model, full.substr(0, full.size() - 2)));
  // The first load's layers, wiring and header (8 bins, grouped packing) survive, not the refused
  // file's 9 bins.
  EXPECT_EQ(model.layers(), before);
  EXPECT_EQ(model.inputLayer()->consumers, consumers);
  EXPECT_EQ(model.header().numOfBins, 8);
  EXPECT_EQ(model.header().inputPackingFormat, GroupedPacking);
}

TEST_F(ModelFileTest, CopiesShareTheGraph) {
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, severalRecords()));
  // The copy shares layers and history buffers, so a push through its input reaches the original's
  // output.
  NeuralModel<float> copy = model;
  EXPECT_EQ(copy.layers(), model.layers());
  EXPECT_EQ(copy.inputLayer(), model.inputLayer());
  EXPECT_EQ(copy.history().front().getData(), model.history().front().getData());
  copy.inputLayer()->push(Tensor<float>({1, 1, 1}), nullptr);
  EXPECT_EQ(model.outputLayer()->outputTensors.size(), 1u);
}

TEST_F(ModelFileTest, ResetClearsStreamStateOnly) {
  NeuralModel<float> model;
  ASSERT_TRUE(load(model, severalRecords()));
  // A 2-channel 8-bin frame matches the history shape from the header.
  model.process(ComplexSignal32(2, 8, std::complex<float>(1.0f, 1.0f)));  // the history's frame
  auto* sum = dynamic_cast<SumLayer*>(findLayer<float>(model.layers(), "sum"));
  sum->push(Tensor<float>({2, 1, 1}), findLayer<float>(model.layers(), "a"));  // queued, waiting for b
  model.inputLayer()->push(Tensor<float>({1, 1, 1}), nullptr);
  ASSERT_EQ(model.history().front().getChannel(0)[0], std::complex<float>(1.0f, 1.0f));
  model.setMaskExtrapolationEnabled(false);

  // resetState clears output tensors, queued slices and history values. It keeps the history
  // shape, the mask extrapolation flag and the graph wiring.
  model.resetState();
  EXPECT_TRUE(model.outputLayer()->outputTensors.empty());
  EXPECT_TRUE(sum->inputQueues.front().tensors.empty());
  ASSERT_EQ(model.history().size(), 1u);
  EXPECT_EQ(model.history().front().getChannel(0)[0], std::complex<float>());
  EXPECT_EQ(model.history().front().getNumChannels(), 2);
  EXPECT_FALSE(model.maskExtrapolationEnabled());
  EXPECT_EQ(sum->inputs.size(), 2u);
}

// Pushes run recursively, one call per layer, and latency is measured along
// every path: files whose graphs are too deep or too branched are refused.
TEST_F(ModelFileTest, GraphSizeIsBounded) {
  // Builds input → l0 → … → last → output as one chain of scale layers.
  auto chain = [](int length) {
    ModelFileWriter w;
    std::string previous = "input";
    for (int i = 0; i < length; ++i) {
      const std::string name = "l" + std::to_string(i);
      addScaleLayer(w, name, previous, 1.0f);
      previous = name;
    }
    return w.output(previous);
  };
  NeuralModel<float> deep;
  // A chain of 1024 layers loads and a push runs through it; 1025 is refused.
  ASSERT_TRUE(load(deep, chain(1024)));
  EXPECT_TRUE(deep.inputLayer()->push(Tensor<float>({1, 1, 1}), nullptr));
  EXPECT_FALSE(loads(chain(1025)));

  // Each level joins two branches of the level before: the paths double.
  auto diamonds = [](int levels) {
    ModelFileWriter w;
    std::string previous = "input";
    for (int i = 0; i < levels; ++i) {
      const std::string level = std::to_string(i);
      addScaleLayer(w, "a" + level, previous, 1.0f);
      addScaleLayer(w, "b" + level, previous, 1.0f);
      addSumLayer(w, "s" + level, {"a" + level, "b" + level});
      previous = "s" + level;
    }
    return w.output(previous);
  };
  // 16 levels give 2^16 = 65536 input-to-output paths and load; 17 levels, at 131072 paths, are
  // refused.
  EXPECT_TRUE(loads(diamonds(16)));
  EXPECT_FALSE(loads(diamonds(17)));

  // Every layer hung below the diamonds is reached by all their 65536 paths:
  // a few hundred bytes more would make measuring the latency take billions of calls.
  auto leaves = [&](int count) {
    // Starts from the accepted 16-level file and hangs count leaves below its last sum, s15.
    ModelFileWriter w = diamonds(16);
    for (int i = 0; i < count; ++i) addScaleLayer(w, "leaf" + std::to_string(i), "s15", 1.0f);
    return w;
  };
  // Four leaves load but sixteen do not, though each leaf sits at the same depth.
  EXPECT_TRUE(loads(leaves(4)));
  EXPECT_FALSE(loads(leaves(16)));
}

// A multi-input layer without inputs never delivers. One that waits for it
// beside an input that does would queue that input's slices for ever, and an
// output fed by it would keep a processor waiting for ever.
TEST_F(ModelFileTest, EveryQueueDrainsAndSomethingReachesTheOutput) {
  // none has no inputs and feeds afterNone. join (kind 9) takes input and afterNone, and quiet
  // takes both dead layers. The output record names the given layer.
  auto withDeadBranch = [](const std::string& output) {
    ModelFileWriter w;
    addSumLayer(w, "none", {});
    addScaleLayer(w, "afterNone", "none", 2.0f);
    w.beginLayer("join", 9).inputNames({"input", "afterNone"});
    addSumLayer(w, "quiet", {"none", "afterNone"});
    return w.output(output);
  };
  EXPECT_FALSE(loads(withDeadBranch("input")));  // join would queue every frame

  // An input count of 0 or less means no inputs: such a layer is never pushed.
  for (int count : {0, -1, -32768}) {
    SCOPED_TRACE(count);
    ModelFileWriter unusedDeadBranch;
    // A sum record holding only its input count, with no names after it.
    unusedDeadBranch.beginLayer("none", test::TestLayerKinds::sumCode).int16(count);
    addScaleLayer(unusedDeadBranch, "afterNone", "none", 2.0f);
    addSumLayer(unusedDeadBranch, "quiet", {"none", "afterNone"});
    NeuralModel<float> model;
    // With the output fed from input directly, the dead branch is never pushed and the file loads.
    ASSERT_TRUE(load(model, unusedDeadBranch.output("input")));
    auto* none = dynamic_cast<SumLayer*>(findLayer<float>(model.layers(), "none"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->inputs.empty());
    const std::vector<ComplexSignal32> out =
        model.process(ComplexSignal32(1, 4, std::complex<float>(1.0f, 0.0f)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().getChannel(0)[3], std::complex<float>(1.0f, 0.0f));
    EXPECT_TRUE(none->sets.empty());
    // Pointing the output at either dead layer is refused, since nothing would ever reach it.
    EXPECT_FALSE(loads(unusedDeadBranch.output("afterNone")));
    EXPECT_FALSE(loads(unusedDeadBranch.output("quiet")));
  }
}

// Every layer keeps its result between frames. A few records can ask for
// results that double from layer to layer, or for many layers over a frame of
// millions of values: such files are refused before a frame allocates.
TEST_F(ModelFileTest, MemoryAFrameNeedsIsBounded) {
  // Each level joins the level before with a sigmoid of it: the columns double.
  auto doubling = [](int levels) {
    ModelFileWriter w;
    std::string previous = "input";
    for (int i = 0; i < levels; ++i) {
      const std::string level = std::to_string(i);
      w.beginLayer("s" + level, 6).inputName(previous);
      w.beginLayer("c" + level, 9).inputNames({previous, "s" + level});
      previous = "c" + level;
    }
    return w.output(previous);
  };
  NeuralModel<float> wide;
  // 12 levels turn a 1-channel 4-bin frame into 2^12 = 4096 output channels.
  ASSERT_TRUE(load(wide, doubling(12)));
  ComplexSignal32 spectrum(1, 4, std::complex<float>(1.0f, 0.0f));
  const std::vector<ComplexSignal32> out = wide.process(spectrum);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().getNumChannels(), 4096);
  // One more doubling is refused before any frame is processed.
  EXPECT_FALSE(loads(doubling(13)));
  EXPECT_FALSE(loads(doubling(30)));

  // 127 channels of 32767 complex bins: 8.3 million values a frame.
  auto deep = [](int layers) {
    ModelFileWriter w;
    w.inputChannels(127).inputPacking(Packing::complex(32767));
    std::string previous = "input";
    for (int i = 0; i < layers; ++i) {
      const std::string name = "l" + std::to_string(i);
      w.beginLayer(name, 6).inputName(previous);
      previous = name;
    }
    return w.output(previous);
  };
  // Each layer keeps a result the size of this 8.3-million-value frame, so four such layers load
  // and sixteen are refused.
  EXPECT_TRUE(loads(deep(4)));
  EXPECT_FALSE(loads(deep(16)));

  // 32767 bands read from a frame of one row.
  ModelFileWriter stretch;
  stretch.inputPacking(Packing::magnitude(1));
  // Kind 22 gets an int16 band count, then an int16 and a one-element tensor for each band.
  ModelFileWriter::Layer& bands = stretch.beginLayer("bands", 22).inputName("input").int16(32767);
  for (int b = 0; b < 32767; ++b) bands.int16(0).tensor({1}, {1.0f});
  EXPECT_FALSE(loads(stretch.output("bands")));
}

}  // namespace
}  // namespace orvan
