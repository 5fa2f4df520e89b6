#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "neural/NeuralModel.h"
#include "support/MemoryInputStream.h"
#include "support/ModelFileWriter.h"

namespace orvan {
namespace {

using test::ModelFileWriter;

// A layer count of 0 or less means that no layer records follow: with the
// output record naming "input", the file is the identity graph.
TEST(ModelFileLayerCountTest, ZeroOrLessMeansNoLayers) {
  for (int count : {0, -1, INT_MIN}) {
    SCOPED_TRACE(count);
    ModelFileWriter w;
    w.layerCount(count).output("input");
    NeuralModel<float> model;
    ASSERT_TRUE(model.loadModel(std::make_shared<test::MemoryInputStream>(w.bytes())));
    EXPECT_EQ(model.layers().size(), 2u);
    EXPECT_EQ(model.header().latencyInFrames, 0);

    Tensor<float> frame({1, 4, 1});
    float* values = frame.getWritableValues();
    for (int i = 0; i < 4; ++i) values[i] = static_cast<float>(i + 1);
    model.inputLayer()->push(frame, nullptr);
    ASSERT_EQ(model.outputLayer()->outputTensors.size(), 1u);
    EXPECT_EQ(model.outputLayer()->outputTensors.front().getValues()[3], 4.0f);
  }
}

}  // namespace
}  // namespace orvan
