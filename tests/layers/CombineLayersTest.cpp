#include <gtest/gtest.h>

#include "LayerHarness.h"
#include "neural/layers/CombineLayers.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::LayerHarness;
using test::tensor;
using test::valuesOf;

constexpr int kConcat = 9, kArithmetic = 18;

// A harness with three more sources, "a", "b" and "c".
class CombineLayerTest : public test::VariantTest {
 protected:
  CombineLayerTest() {
    for (const char* name : {"a", "b", "c"}) {
      auto source = std::make_shared<InputLayer<float>>();
      h.layers[name] = source;
      sources.push_back(source.get());
    }
  }
  static ByteWriter framing(const std::vector<std::string>& names) {
    ByteWriter w;
    w.int16(static_cast<int>(names.size()));
    for (const std::string& n : names) w.string(n);
    return w;
  }
  // Pushes t from source k; returns the tensors that reached the output.
  std::list<Tensor<float>> pushFrom(int k, const Tensor<float>& t) {
    sources[static_cast<std::size_t>(k)]->push(t, nullptr);
    std::list<Tensor<float>> arrived;
    arrived.swap(h.output.outputTensors);
    return arrived;
  }

  LayerHarness h;
  std::vector<InputLayer<float>*> sources;
};

INSTANTIATE_TEST_SUITE_P(Variants, CombineLayerTest, test::everyVariant(), test::variantTestName);

TEST_P(CombineLayerTest, ConcatPlacesItsInputsSideBySide) {
  h.build(kConcat, framing({"a", "b"}));
  // a: 2 slices of 4 rows x 2 columns; b: 4 rows x 3 columns.
  std::vector<float> a(16), b(12);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = 100.0f + static_cast<float>(i);
  EXPECT_TRUE(pushFrom(0, tensor({2, 4, 2}, a)).empty());  // waits for b

  const std::list<Tensor<float>> first = pushFrom(1, tensor({1, 4, 3}, b));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.front().shape, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(valuesOf(first.front()), (std::vector<float>{0, 1, 100, 101, 102,  //
                                                         2, 3, 103, 104, 105,  //
                                                         4, 5, 106, 107, 108,  //
                                                         6, 7, 109, 110, 111}));
  // a's second slice is still queued and meets b's next one.
  const std::list<Tensor<float>> second = pushFrom(1, tensor({1, 4, 3}, b));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(valuesOf(second.front())[0], 8.0f);
  EXPECT_EQ(valuesOf(second.front())[15], 14.0f);
  EXPECT_EQ(valuesOf(second.front())[19], 111.0f);
}

TEST_P(CombineLayerTest, ConcatSkipsInputsWithoutDimsAndRefusesDifferentRowCounts) {
  auto layer = std::dynamic_pointer_cast<ConcatLayer<float>>(h.build(kConcat, framing({"a", "b", "c"})));
  ASSERT_TRUE(layer);
  const Tensor<float> a = tensor({1, 2, 1}, {1, 2}), c = tensor({1, 2, 2}, {3, 4, 5, 6});
  EXPECT_TRUE(layer->push({a, Tensor<float>(), c}, {}));
  EXPECT_EQ(h.output.outputTensors.back().shape, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(valuesOf(h.output.outputTensors.back()), (std::vector<float>{1, 3, 4, 2, 5, 6}));

  EXPECT_THROW(layer->push({a, tensor({1, 3, 1}, {1, 2, 3}), c}, {}), std::invalid_argument);
  EXPECT_THROW(layer->push({a, tensor({2, 1}, {1, 2}), c}, {}), std::invalid_argument);
  pushFrom(0, tensor({1, 2, 1}, {1, 2}));
  pushFrom(1, tensor({1, 2, 1}, {1, 2}));
  EXPECT_THROW(pushFrom(2, tensor({1, 5, 1}, {1, 2, 3, 4, 5})), std::invalid_argument);
}

// Tensors without rows hold nothing however wide they are; their widths
// together must still fit one tensor.
TEST_P(CombineLayerTest, ConcatRefusesInputsTooWideTogether) {
  h.build(kConcat, framing({"a", "b", "c"}));
  const Tensor<float> wide({1, 0, 1 << 30});
  pushFrom(0, wide);
  pushFrom(1, wide);
  EXPECT_THROW(pushFrom(2, wide), std::invalid_argument);
}

TEST_P(CombineLayerTest, ArithmeticFoldsItsInputsLeftToRight) {
  struct Case {
    int operation;
    std::vector<std::vector<float>> inputs;  // two values per input, in record order
    std::vector<float> expected;
  } cases[] = {
      {0, {{2, -1}, {3, 5}, {4, 2}}, {24, -10}},       // (a * b) * c
      {1, {{2, 4}, {6, 2}}, {3, 0.5f}},                // b / a
      {1, {{2, 1}, {6, 4}, {12, 2}}, {4, 0.5f}},       // c / (b / a)
      {2, {{1, -1}, {2, -2}, {4, 0.5f}}, {7, -2.5f}},  // (a + b) + c
      {3, {{1, 2}, {5, 1}}, {4, -1}},                  // b - a
      {3, {{1, 2}, {5, 1}, {10, 0}}, {6, 1}},          // c - (b - a)
      {7, {{9, 8}, {5, 4}, {1, 0}}, {9, 8}},           // no such operation: the first input
      {-1, {{9, 8}, {5, 4}}, {9, 8}},                  //
      {3, {{9, 8}}, {9, 8}},                           // one input: a copy of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.inputs) + " operation " + std::to_string(c.operation));
    LayerHarness local;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<InputLayer<float>>> inputs;
    for (std::size_t k = 0; k < c.inputs.size(); ++k) {
      names.push_back("in" + std::to_string(k));
      inputs.push_back(std::make_shared<InputLayer<float>>());
      local.layers[names.back()] = inputs.back();
    }
    local.build(kArithmetic, framing(names).int8(c.operation));
    for (std::size_t k = 0; k < c.inputs.size(); ++k)
      inputs[k]->push(tensor({1, 2, 1}, c.inputs[k]), nullptr);
    ASSERT_EQ(local.output.outputTensors.size(), 1u);
    EXPECT_EQ(valuesOf(local.output.outputTensors.front()), c.expected);
  }
}

TEST_P(CombineLayerTest, ArithmeticLeavesItsFirstInputUntouched) {
  auto layer =
      std::dynamic_pointer_cast<ArithmeticLayer<float>>(h.build(kArithmetic, framing({"a", "b"}).int8(2)));
  ASSERT_TRUE(layer);
  const Tensor<float> a = tensor({1, 2, 1}, {1, 2});
  const Tensor<float> heldElsewhere = a;
  EXPECT_TRUE(layer->push({a, tensor({1, 2, 1}, {10, 20})}, {}));
  EXPECT_EQ(valuesOf(heldElsewhere), (std::vector<float>{1, 2}));
  EXPECT_NE(layer->outputTensor.data, a.data);
  EXPECT_EQ(valuesOf(h.output.outputTensors.back()), (std::vector<float>{11, 22}));

  // A later input may be larger (the result keeps the first's shape), never smaller.
  EXPECT_TRUE(layer->push({a, tensor({1, 3, 1}, {1, 1, 1})}, {}));
  EXPECT_EQ(h.output.outputTensors.back().shape, (std::vector<int>{1, 2, 1}));
  EXPECT_THROW(layer->push({a, tensor({1, 1, 1}, {1})}, {}), std::invalid_argument);
  pushFrom(0, tensor({1, 2, 1}, {1, 2}));
  EXPECT_THROW(pushFrom(1, tensor({1, 1, 1}, {1})), std::invalid_argument);
}

}  // namespace
}  // namespace orvan
