// Layers that keep past slices (rings, accumulators) hold memory that grows
// with numbers a small record can state: a model whose layers would hold too
// much for one frame is refused when it loads, not when it first runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "neural/NeuralModel.h"
#include "support/MemoryInputStream.h"
#include "support/ModelFileWriter.h"

namespace orvan {
namespace {

using test::ModelFileWriter;
using test::Packing;

bool loads(const ModelFileWriter& writer) {
  NeuralModel<float> model;
  return model.loadModel(std::make_shared<test::MemoryInputStream>(writer.bytes()));
}

// Frames of [1, 8192, 4]: two channels of 8192 complex bins.
ModelFileWriter wideFrames() {
  ModelFileWriter w;
  w.inputChannels(2).inputPacking(Packing::complex(8192));
  return w;
}

TEST(LayerMemoryBoundTest, ConvolutionRingGrowsWithKernelAndDilation) {
  auto conv = [](int dilation) {
    ModelFileWriter w = wideFrames();
    // Depthwise: one input channel per weight, four output channels.
    w.beginLayer("conv", 2)
        .inputName("input")
        .tensor({127, 1, 1, 4}, std::vector<float>(127 * 4, 0.01f))
        .tensor({0}, {})
        .int8(1)
        .int8(1)
        .int8(dilation)
        .int8(0)
        .int8(0);
    return w.output("conv");
  };
  EXPECT_TRUE(loads(conv(1)));     // 127 slices of 32768 values
  EXPECT_FALSE(loads(conv(127)));  // 16003 slices: half a billion values
}

TEST(LayerMemoryBoundTest, TransposedConvolutionAccumulatorGrowsWithItsStrides) {
  auto transposed = [](int stride) {
    ModelFileWriter w = wideFrames();
    w.beginLayer("up", 3)
        .inputName("input")
        .tensor({1, 1, 4, 4}, std::vector<float>(16, 0.25f))
        .tensor({0}, {})
        .int16(4)
        .int8(stride)
        .int8(stride)
        .int8(0)
        .int8(0)
        .int8(0);
    return w.output("up");
  };
  EXPECT_TRUE(loads(transposed(2)));
  EXPECT_FALSE(loads(transposed(127)));
}

TEST(LayerMemoryBoundTest, AttentionRingGrowsWithItsTaps) {
  auto attention = [](int taps) {
    ModelFileWriter w = wideFrames();
    w.beginLayer("attend", 19)
        .inputName("input")
        .tensor({4, 4}, std::vector<float>(16, 0.25f))
        .tensor({8192, 4}, std::vector<float>(8192 * 4, 0.0f))
        .int8(0)
        .tensor({taps, 4}, std::vector<float>(static_cast<std::size_t>(taps) * 4, 0.5f));
    return w.output("attend");
  };
  EXPECT_TRUE(loads(attention(8)));
  EXPECT_FALSE(loads(attention(4096)));
}

}  // namespace
}  // namespace orvan
