/*
 * Checks how layers are wired and how tensors move between them. An input layer forwards each
 * pushed tensor to its consumers. An output layer collects what reaches it and, on drain, joins
 * the tensors along the first dim. A multi-input SumLayer, built through
 * ModelFileReader::readLayer, queues slices per input and fires once for each complete set.
 * Reading constructors only resolve input names in a LayerMap, while readLayer adds the new layer
 * to each input's consumers. The registry tests show that kind codes build test layers only while
 * a TestLayerKinds object is alive.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "neural/BaseQueuedLayer.h"
#include "neural/InputLayer.h"
#include "neural/LayerRegistry.h"
#include "neural/ModelFileReader.h"
#include "neural/OutputLayer.h"
#include "neural/StrictInputStream.h"
#include "support/MemoryInputStream.h"
#include "support/ModelFileWriter.h"
#include "support/TestLayers.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::MemoryInputStream;
using test::SumLayer;

// Fills a count×features×columns tensor row-major with first, first+1, and so on. For example,
// slices(1, 2, 3, 100) holds 100..105, so a test can tell which slice and element a value came
// from.
Tensor<float> slices(int count, int features, int columns, float first) {
  Tensor<float> t({count, features, columns});
  for (int i = 0; i < t.getElementCount(); ++i) t.getWritableValues()[i] = first + static_cast<float>(i);
  return t;
}

// Exposes the writer's bytes as an in-memory stream, so a layer constructor or the reader can
// parse them as a record.
std::shared_ptr<InputStream> streamOf(const ByteWriter& bytes) {
  return std::make_shared<MemoryInputStream>(bytes.bytes());
}

TEST(LayerGraphTest, InputPassesEveryTensorToItsConsumers) {
  InputLayer<float> input;
  EXPECT_FALSE(input.push(slices(1, 2, 2, 0.0f), nullptr));  // no consumers: nothing collected

  OutputLayer<float> output;
  // Wiring by hand: push delivers to whatever is in consumers, so no reader is needed for this
  // case.
  input.consumers.push_back(&output);
  const Tensor<float> a = slices(1, 2, 2, 0.0f), b = slices(1, 2, 2, 10.0f);
  EXPECT_TRUE(input.push(a, nullptr));
  EXPECT_TRUE(input.push(b, nullptr));
  ASSERT_EQ(output.outputTensors.size(), 2u);
  EXPECT_EQ(output.outputTensors.front().data, a.data);  // kept by sharing, in arrival order
  EXPECT_EQ(output.outputTensors.back().data, b.data);
  output.reset();
  EXPECT_TRUE(output.outputTensors.empty());
  EXPECT_EQ(input.measureLatency(1), 0);
}

// A reading constructor only names its input; the reader connects each layer
// once its whole record has been read, in record order.
TEST(LayerGraphTest, ReadingConstructorNamesTheInputAndTheReaderConnectsIt) {
  LayerMap layers;
  auto input = std::make_shared<InputLayer<float>>();
  layers["input"] = input;
  // The record is only a length-prefixed name. The constructor looks it up in layers but leaves
  // the input's consumers alone, as the next checks show.
  OutputLayer<float> named(layers, streamOf(ByteWriter().string("input")));
  EXPECT_EQ(named.inputs, (std::vector<BaseLayer<float>*>{input.get()}));
  EXPECT_TRUE(input->consumers.empty());
  EXPECT_EQ(named.type, LayerType::output);
  // A name not yet present in layers throws out_of_range, which is how a reference to a later
  // record shows up.
  EXPECT_THROW(OutputLayer<float>(layers, streamOf(ByteWriter().string("later"))), std::out_of_range);
  // A negative string length is refused with length_error.
  EXPECT_THROW(OutputLayer<float>(layers, streamOf(ByteWriter().int32(-1))), std::length_error);

  // While kinds is alive, the registry builds the test scale and sum layers for their codes.
  test::TestLayerKinds kinds;
  // The scale record holds an input name, a one-element gain tensor written for 0x100a, and two
  // int8 fields.
  const auto scaleRecord = [] {
    return streamOf(ByteWriter().string("input").tensor({1}, {2.0f}, 0x100a).int8(1).int8(0));
  };
  // Reading the same record twice gives two distinct layers, each appended to the input's
  // consumers in the order read.
  const auto first =
      ModelFileReader<float>::readLayer(test::TestLayerKinds::scaleCode, layers, scaleRecord(), 0x100a);
  const auto second =
      ModelFileReader<float>::readLayer(test::TestLayerKinds::scaleCode, layers, scaleRecord(), 0x100a);
  EXPECT_EQ(input->consumers, (std::list<BaseLayer<float>*>{first.get(), second.get()}));
  // Code 8 builds nothing here, so readLayer returns null and adds no third consumer.
  EXPECT_EQ(ModelFileReader<float>::readLayer(8, layers, scaleRecord(), 0x100a), nullptr);
  EXPECT_EQ(input->consumers.size(), 2u);
}

TEST(LayerGraphTest, DrainJoinsAlongTheFirstDim) {
  OutputLayer<float> output;
  // Draining with nothing collected gives a tensor with no shape.
  EXPECT_TRUE(output.drainJoined().shape.empty());

  output.push(slices(1, 2, 3, 0.0f), nullptr);
  output.push(Tensor<float>(), nullptr);  // no dims: adds nothing
  output.push(slices(2, 2, 3, 100.0f), nullptr);
  // Joining 1×2×3 (values 0..5) with 2×2×3 (values 100..111) gives 3×2×3. Index 5 is the first
  // tensor's last value, 5; index 6 is 100; index 17 is 111.
  const Tensor<float> joined = output.drainJoined();
  EXPECT_TRUE(output.outputTensors.empty());
  ASSERT_EQ(joined.shape, (std::vector<int>{3, 2, 3}));
  EXPECT_EQ(joined.getValues()[5], 5.0f);
  EXPECT_EQ(joined.getValues()[6], 100.0f);
  EXPECT_EQ(joined.getValues()[17], 111.0f);
}

TEST(LayerGraphTest, DrainRefusesTensorsThatCannotBeStacked) {
  // Each entry is a sequence of pushed shapes. Only rank-3 tensors with equal dims 1 and 2 stack,
  // so differing trailing dims, rank 1, rank 2 and rank 4 all fail.
  const std::vector<std::vector<int>> mismatches[] = {
      {{1, 2, 3}, {1, 3, 3}}, {{1, 2, 3}, {1, 2, 4}}, {{6}}, {{1, 6}},
      {{1, 2, 3, 1}},         {{}, {1, 2, 3}},  // the first fixes dims 1 and 2 at 0
  };
  for (const auto& shapes : mismatches) {
    SCOPED_TRACE(::testing::PrintToString(shapes));
    OutputLayer<float> output;
    for (const auto& shape : shapes) output.push(Tensor<float>(shape), nullptr);
    EXPECT_THROW(output.drainJoined(), std::invalid_argument);
    // Even a failed drain empties the collected tensors.
    EXPECT_TRUE(output.outputTensors.empty());
  }
}

// Two input layers, a and b, are registered by name. make() hangs the fixture's output below each
// SumLayer, so fired sums can be counted.
class QueuedLayerTest : public ::testing::Test {
 protected:
  QueuedLayerTest() {
    layers["a"] = a;
    layers["b"] = b;
  }
  // A SumLayer read by the model reader, as a file's record is.
  std::shared_ptr<SumLayer> read(const ByteWriter& framing) {
    // readLayer adds the new layer to each named input's consumers. The cast yields null if the
    // code built another class.
    return std::dynamic_pointer_cast<SumLayer>(
        ModelFileReader<float>::readLayer(test::TestLayerKinds::sumCode, layers, streamOf(framing), 0x100a));
  }
  // Frames a multi-input record as an int16 input count followed by each name.
  std::shared_ptr<SumLayer> make(const std::vector<std::string>& names) {
    ByteWriter framing;
    framing.int16(static_cast<int>(names.size()));
    for (const auto& n : names) framing.string(n);
    auto layer = read(framing);
    layer->consumers.push_back(&output);
    return layer;
  }
  test::TestLayerKinds kinds;
  LayerMap layers;
  std::shared_ptr<InputLayer<float>> a = std::make_shared<InputLayer<float>>();
  std::shared_ptr<InputLayer<float>> b = std::make_shared<InputLayer<float>>();
  OutputLayer<float> output;
};

TEST_F(QueuedLayerTest, FiresOncePerCompleteSetInArrivalOrder) {
  auto sum = make({"a", "b"});
  EXPECT_EQ(sum->inputs, (std::vector<BaseLayer<float>*>{a.get(), b.get()}));
  EXPECT_EQ(a->consumers.front(), sum.get());
  EXPECT_EQ(b->consumers.front(), sum.get());

  EXPECT_FALSE(sum->push(slices(3, 2, 1, 0.0f), a.get()));  // only queued
  // b's single slice pairs with a's first queued slice. a's other two slices stay queued.
  EXPECT_TRUE(sum->push(slices(1, 2, 1, 100.0f), b.get()));
  ASSERT_EQ(sum->sets.size(), 1u);
  EXPECT_EQ(sum->sets[0][0].getValues()[1], 1.0f);  // A's first slice with B's slice
  EXPECT_EQ(sum->sets[0][1].getValues()[1], 101.0f);
  // inputQueues follows the order of inputs, so front is a's queue.
  EXPECT_EQ(sum->inputQueues.front().tensors.size(), 2u);

  // b's two slices pair with a's second and third slices, firing twice, so sets grows from 1 to 3.
  EXPECT_TRUE(sum->push(slices(2, 2, 1, 200.0f), b.get()));
  ASSERT_EQ(sum->sets.size(), 3u);
  EXPECT_EQ(sum->sets[2][0].getValues()[0], 4.0f);  // A's third slice
  EXPECT_EQ(sum->sets[2][1].getValues()[0], 202.0f);
  // A queued 3-slice tensor is split into 1-slice tensors along the first dim.
  EXPECT_EQ(sum->sets[2][0].shape, (std::vector<int>{1, 2, 1}));
  ASSERT_EQ(output.outputTensors.size(), 3u);
  // Element 1 of the last set: a's third slice is {4, 5} and b's second is {202, 203}, so 5 + 203
  // = 208.
  EXPECT_EQ(output.outputTensors.back().getValues()[1], 4.0f + 202.0f + 1.0f + 1.0f);
}

TEST_F(QueuedLayerTest, QueuedSlicesOwnTheirBuffers) {
  auto sum = make({"a", "b"});
  Tensor<float> frame = slices(2, 1, 2, 0.0f);
  sum->push(frame, a.get());
  frame.getWritableValues()[0] = 99.0f;  // the producer reuses its buffer
  sum->push(slices(1, 1, 2, 0.0f), b.get());
  EXPECT_EQ(sum->sets[0][0].getValues()[0], 0.0f);
  // The slice that fired and the one still queued have separate data, and the later write to frame
  // is not seen. Each queued slice holds its own copy, not a view of the pushed buffer.
  EXPECT_NE(sum->inputQueues.front().tensors.front().data, sum->sets[0][0].data);
}

TEST_F(QueuedLayerTest, ResetDropsQueuedSlices) {
  auto sum = make({"a", "b"});
  sum->push(slices(2, 1, 1, 0.0f), a.get());
  // reset discards a's queued slices, so the next slice from b finds no partner and only queues.
  sum->reset();
  EXPECT_TRUE(sum->inputQueues.front().tensors.empty());
  EXPECT_FALSE(sum->push(slices(1, 1, 1, 0.0f), b.get()));
  // The new slice from a pairs with b's queued slice.
  EXPECT_TRUE(sum->push(slices(1, 1, 1, 5.0f), a.get()));
  EXPECT_EQ(sum->sets.back()[0].getValues()[0], 5.0f);  // a slice from after the reset
}

TEST_F(QueuedLayerTest, InputsWithoutASetNeverFire) {
  // A count of 0 or less means no inputs.
  for (int count : {0, -1, -32768}) {
    // An int16 count with no names after it. A layer without inputs adds itself to no consumer
    // list.
    auto none = read(ByteWriter().int16(count));
    EXPECT_TRUE(none->inputs.empty());
    EXPECT_TRUE(none->inputQueues.empty());
    EXPECT_FALSE(none->push(slices(1, 1, 1, 0.0f), a.get()));  // not an input: ignored
  }
  EXPECT_TRUE(a->consumers.empty());

  auto sum = make({"a", "b"});
  // A push from a source that is not among inputs, here null, is ignored.
  EXPECT_FALSE(sum->push(slices(1, 1, 1, 0.0f), nullptr));
  EXPECT_FALSE(sum->push(Tensor<float>(), a.get()));
  // Rank-1 and rank-2 tensors from a real input throw invalid_argument, and no set forms.
  EXPECT_THROW(sum->push(Tensor<float>({4}), a.get()), std::invalid_argument);
  EXPECT_THROW(sum->push(Tensor<float>({1, 4}), a.get()), std::invalid_argument);
  EXPECT_TRUE(sum->sets.empty());
}

TEST_F(QueuedLayerTest, MalformedFramingIsRefusedBeforeWiring) {
  const ByteWriter cases[] = {
      ByteWriter().int16(2).string("a").string("a"),   // the same input twice
      ByteWriter().int16(2).string("b").string("zz"),  // unknown input
      ByteWriter().int16(2).string("a"),               // ends early
  };
  // The throw comes before any consumer list changes, even when the record's first name was valid.
  for (const ByteWriter& framing : cases) {
    EXPECT_ANY_THROW(read(framing));
    EXPECT_TRUE(a->consumers.empty());
    EXPECT_TRUE(b->consumers.empty());
  }
}

TEST(LayerRegistryTest, OnlyRegisteredKindCodesCreateLayers) {
  LayerMap layers;
  layers["input"] = std::make_shared<InputLayer<float>>();
  auto body = [] { return streamOf(ByteWriter().int16(1).string("input")); };
  // None of these codes builds a layer, even with a well-formed one-input body.
  for (int code : {0, 1, 8, 24}) {
    EXPECT_FALSE(isLayerKind(code));
    EXPECT_EQ(LayerRegistry::create(code, layers, body(), 0x100a), nullptr);
  }
  EXPECT_THROW(LayerRegistry::add(LayerType::output, nullptr), std::logic_error);
  {
    test::TestLayerKinds kinds;
    // Inside this scope sumCode builds a SumLayer whose type is arithmetic.
    auto layer = LayerRegistry::create(test::TestLayerKinds::sumCode, layers, body(), 0x100a);
    ASSERT_NE(dynamic_cast<SumLayer*>(layer.get()), nullptr);
    EXPECT_EQ(layer->type, LayerType::arithmetic);
    EXPECT_THROW(LayerRegistry::add(LayerType::arithmetic, nullptr), std::logic_error);
  }
  // The override is gone: the code builds whatever it built before, never a SumLayer.
  // (A real kind may find its body incomplete and throw.)
  std::shared_ptr<BaseLayer<float>> after;
  // Whatever the code builds now may throw on this body. The throw is swallowed and after stays
  // null.
  try {
    after = LayerRegistry::create(test::TestLayerKinds::sumCode, layers,
                                  std::make_shared<StrictInputStream>(body()), 0x100a);
  } catch (const std::exception&) {
  }
  EXPECT_EQ(dynamic_cast<SumLayer*>(after.get()), nullptr);
}

}  // namespace
}  // namespace orvan
