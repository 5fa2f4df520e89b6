#pragma once
// Test support: the records of the two convolution kinds, for tests and
// benches that build graphs of them with the model-file writer. Weights are
// given whole; an empty bias writes a bias without values (none).

#include <string>
#include <utility>
#include <vector>

#include "neural/LayerType.h"
#include "support/ModelFileWriter.h"

namespace orvan::test {

// A ConvLayer: weights [kT][kF][Cin][Cout] with the values given, then
// strideT, strideF, dilation 1 and the offset.
inline ModelFileWriter::Layer& addConv(ModelFileWriter& w, const std::string& name, const std::string& input,
                                       const std::vector<int>& shape, std::vector<float> weights,
                                       std::vector<float> bias = {}, int strideT = 1, int strideF = 1,
                                       int offset = 0) {
  const std::vector<int> biasShape = bias.empty() ? std::vector<int>{} : std::vector<int>{int(bias.size())};
  return w.beginLayer(name, static_cast<int>(LayerType::conv))
      .inputName(input)
      .tensor(shape, std::move(weights))
      .tensor(biasShape, std::move(bias))
      .int8(strideT)
      .int8(strideF)
      .int8(1)
      .int8(0)
      .int8(offset);
}

// A TransposedConvLayer: weights [kT][kF][Cw][Cin] with the values given,
// outputChannels, then strideT, strideF and the offset (file version 0x1008
// on).
inline ModelFileWriter::Layer& addTransposedConv(ModelFileWriter& w, const std::string& name,
                                                 const std::string& input, const std::vector<int>& shape,
                                                 std::vector<float> weights, int outputChannels,
                                                 std::vector<float> bias = {}, int strideT = 1,
                                                 int strideF = 1, int offset = 0) {
  const std::vector<int> biasShape = bias.empty() ? std::vector<int>{} : std::vector<int>{int(bias.size())};
  return w.beginLayer(name, static_cast<int>(LayerType::transposedConv))
      .inputName(input)
      .tensor(shape, std::move(weights))
      .tensor(biasShape, std::move(bias))
      .int16(outputChannels)
      .int8(strideT)
      .int8(strideF)
      .int8(0)
      .int8(0)
      .int8(offset);
}

// n copies of value, for weights.
inline std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

}  // namespace orvan::test
