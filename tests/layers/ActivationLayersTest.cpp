/*
 * Checks the six activation kinds, each built by LayerHarness from its type code and record body,
 * against a double-precision reference, once for every variant that everyVariant lists. A table of
 * kinds drives the value and shape tests. The remaining tests pin down the sigmoid's saturation,
 * the hard sigmoid's exact ends, the leaky slope as read from the body, and how one result reaches
 * several consumers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "LayerHarness.h"
#include "neural/layers/ActivationLayers.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::LayerHarness;
using test::tensor;
using test::valuesOf;

// One kind as a test sees it: the bytes after the type code (the input name, then any parameter
// the kind reads) and the function its outputs are compared with.
struct Activation {
  const char* name;
  int typeCode;
  ByteWriter body;
  std::function<double(double)> reference;  // the mathematical function
};

std::vector<Activation> activations() {
  // The reference clamps to ±10 because the layer saturates there: at x = 50 it must give the
  // value at 10, 0.99995458, not 1.
  const auto sigmoid = [](double x) {
    const double c = std::min(std::max(x, -10.0), 10.0);
    return std::exp(c) / (1.0 + std::exp(c));
  };
  return {
      {"ReLU", 4, ByteWriter().string("input"), [](double x) { return std::max(x, 0.0); }},
      {"ELU", 5, ByteWriter().string("input"),
       [](double x) { return std::max(x, 0.0) + std::exp(std::min(x, 0.0)) - 1.0; }},
      {"Sigmoid", 6, ByteWriter().string("input"), sigmoid},
      {"LeakyReLU", 12, ByteWriter().string("input").float32(0.25f),
       [](double x) { return std::max(x, 0.0) + 0.25 * std::min(x, 0.0); }},
      {"Softplus", 17, ByteWriter().string("input"), [](double x) { return std::log1p(std::exp(x)); }},
      {"HardSigmoid", 20, ByteWriter().string("input"),
       [](double x) { return std::min(std::max(x / 6.0 + 0.5, 0.0), 1.0); }},
  };
}

class ActivationLayersTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, ActivationLayersTest, test::everyVariant(), test::variantTestName);

TEST_P(ActivationLayersTest, EveryKindComputesItsFunction) {
  // The values straddle ±10 to hit the sigmoid clamp, and ±1e6 to push exp past float range; the
  // tensor {1, 5, 3} holds all 15.
  const std::vector<float> xs = {-1e6f, -50.0f, -10.5f, -10.0f, -3.0f, -1.0f, -0.25f, 0.0f,
                                 0.25f, 1.0f,   3.0f,   10.0f,  10.5f, 50.0f, 1e6f};
  for (const Activation& kind : activations()) {
    SCOPED_TRACE(kind.name);
    LayerHarness h;
    h.build(kind.typeCode, kind.body);
    const std::vector<float> ys = valuesOf(h.run(tensor({1, 5, 3}, xs)));
    ASSERT_EQ(ys.size(), xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double expected = kind.reference(xs[i]);
      // Softplus at 1e6 overflows exp to infinity even in double, so the layer must return exactly
      // infinity; a relative tolerance would accept anything there.
      if (std::isinf(expected)) {
        EXPECT_EQ(ys[i], static_cast<float>(expected)) << "x = " << xs[i];
      } else {
        // The tolerance is relative with an absolute floor: at an expected value of 3 it allows
        // 4e-6.
        EXPECT_NEAR(ys[i], expected, 1e-6 * (1.0 + std::abs(expected))) << "x = " << xs[i];
      }
    }
  }
}

TEST_P(ActivationLayersTest, SigmoidSaturatesStrictlyInsideZeroAndOne) {
  LayerHarness h;
  h.build(6, ByteWriter().string("input"));
  const std::vector<float> ys =
      valuesOf(h.run(tensor({1, 6, 1}, {10.0f, 50.0f, 1e6f, -10.0f, -11.0f, -1e6f})));
  // The clamp already binds at 10, so 50 and 1e6 must give the identical float. At -10 the result
  // is about 4.54e-05, still above zero.
  EXPECT_NEAR(ys[0], 0.99995458f, 1e-7f);
  EXPECT_EQ(ys[1], ys[0]);
  EXPECT_EQ(ys[2], ys[0]);
  EXPECT_NEAR(ys[3], 4.5397868e-05f, 1e-11f);
  EXPECT_EQ(ys[4], ys[3]);
  EXPECT_EQ(ys[5], ys[3]);
  EXPECT_LT(ys[0], 1.0f);
  EXPECT_GT(ys[3], 0.0f);
}

TEST_P(ActivationLayersTest, HardSigmoidReachesZeroAndOneExactlyAtMinusAndPlusThree) {
  LayerHarness h;
  h.build(20, ByteWriter().string("input"));
  const std::vector<float> ys = valuesOf(h.run(tensor({1, 4, 1}, {-3.0f, 3.0f, 4.0f, -2.9f})));
  EXPECT_EQ(ys[0], 0.0f);
  EXPECT_EQ(ys[1], 1.0f);
  EXPECT_EQ(ys[2], 1.0f);
  EXPECT_GT(ys[3], 0.0f);
}

TEST_P(ActivationLayersTest, LeakyReLUUsesItsSlopeAsRead) {
  const std::vector<float> xs = {-2.0f, -0.5f, 0.0f, 3.0f};
  LayerHarness relu;
  relu.build(4, ByteWriter().string("input"));
  const std::vector<float> reluOut = valuesOf(relu.run(tensor({1, 4, 1}, xs)));
  // A zero slope must reproduce ReLU bit for bit. A negative slope or one above one is taken as
  // read: at slope -0.5, x = -2 gives 1.
  for (float slope : {0.0f, -0.5f, 2.0f}) {
    SCOPED_TRACE(slope);
    LayerHarness h;
    auto layer = h.build(12, ByteWriter().string("input").float32(slope));
    EXPECT_EQ(static_cast<LeakyReLULayer<float>*>(layer.get())->slope, slope);
    const std::vector<float> ys = valuesOf(h.run(tensor({1, 4, 1}, xs)));
    if (slope == 0.0f) {
      EXPECT_EQ(ys, reluOut);
    }
    EXPECT_EQ(ys[0], -2.0f * slope);
    EXPECT_EQ(ys[3], 3.0f);
  }
}

TEST_P(ActivationLayersTest, ResultsKeepTheInputsShapeWhateverItsRank) {
  // Rank 0 and a shape with a zero extent are included. {0, 4, 2} holds no elements, yet the layer
  // must still pass on one tensor of that shape.
  const std::vector<std::vector<int>> shapes = {{}, {0, 4, 2}, {3}, {2, 3}, {1, 2, 3}, {2, 1, 2, 2}};
  for (const Activation& kind : activations()) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(kind.name) + " " + ::testing::PrintToString(shape));
      LayerHarness h;
      h.build(kind.typeCode, kind.body);
      Tensor<float> in(shape);
      for (int i = 0; i < in.getElementCount(); ++i) in.getWritableValues()[i] = static_cast<float>(i) - 2.0f;
      ASSERT_TRUE(h.input->push(in, nullptr));  // forwarded even when empty
      ASSERT_EQ(h.output.outputTensors.size(), 1u);
      const Tensor<float>& out = h.output.outputTensors.front();
      EXPECT_EQ(out.shape, shape);
      for (int i = 0; i < in.getElementCount(); ++i) {
        const double expected = kind.reference(in.getValues()[i]);
        EXPECT_NEAR(out.getValues()[i], expected, 1e-6 * (1.0 + std::abs(expected)));
      }
    }
  }
}

TEST_P(ActivationLayersTest, ConsumersShareTheResultAndKeepEarlierFrames) {
  for (const Activation& kind : activations()) {
    SCOPED_TRACE(kind.name);
    LayerHarness h;
    auto layer = h.build(kind.typeCode, kind.body);
    // The push reports true while the accepting consumers follow the refusing one, and false once
    // only the refusing one is left.
    InputLayer<float> refusing;  // a consumer that answers false
    OutputLayer<float> second;
    layer->consumers.push_front(&refusing);
    layer->consumers.push_back(&second);

    EXPECT_TRUE(h.input->push(tensor({1, 2, 1}, {1.0f, -1.0f}), nullptr));
    EXPECT_TRUE(h.input->push(tensor({1, 2, 1}, {5.0f, -5.0f}), nullptr));
    ASSERT_EQ(h.output.outputTensors.size(), 2u);
    ASSERT_EQ(second.outputTensors.size(), 2u);
    // Both consumers receive the same buffer. The first frame still holds reference(1) after the
    // second push, so the layer does not overwrite a tensor it has already passed on.
    EXPECT_EQ(h.output.outputTensors.back().data, second.outputTensors.back().data);
    EXPECT_NEAR(h.output.outputTensors.front().getValues()[0], kind.reference(1.0), 1e-5);
    EXPECT_NEAR(h.output.outputTensors.back().getValues()[0], kind.reference(5.0), 1e-5);

    layer->consumers.remove(&h.output);
    layer->consumers.remove(&second);
    EXPECT_FALSE(h.input->push(tensor({1, 2, 1}, {1.0f, -1.0f}), nullptr));
  }
}

}  // namespace
}  // namespace orvan
