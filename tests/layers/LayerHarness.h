#pragma once
// A small graph around one layer kind under test: an "input" layer, the kind
// read by the model reader from a record body (through a strict stream, as it
// reads files) and connected to its inputs, and an output layer that collects
// what the kind forwards.
//
//   LayerHarness h;
//   auto relu = h.build(4, ByteWriter().string("input"));
//   Tensor<float> out = h.run(tensor({1, 2, 1}, {-1, 2}));  // what reached the output

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "neural/InputLayer.h"
#include "neural/ModelFileReader.h"
#include "neural/OutputLayer.h"
#include "neural/StrictInputStream.h"
#include "support/MemoryInputStream.h"
#include "support/ModelFileWriter.h"

namespace orvan::test {

inline Tensor<float> tensor(const std::vector<int>& shape, const std::vector<float>& values) {
  Tensor<float> t(shape);
  EXPECT_EQ(static_cast<std::size_t>(t.getElementCount()), values.size())
      << "test data does not fit its shape";
  for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(t.getElementCount()); ++i)
    t.getWritableValues()[i] = values[i];
  return t;
}

inline std::vector<float> valuesOf(const Tensor<float>& t) {
  const int n = t.getElementCount();
  return n > 0 ? std::vector<float>(t.getValues(), t.getValues() + n) : std::vector<float>();
}

class LayerHarness {
 public:
  static constexpr int kVersion = 0x100a;

  LayerHarness() { layers["input"] = input; }

  // The kind of typeCode read from body (the record after name and type
  // code), as a layer named name; the output layer joins its consumers.
  std::shared_ptr<BaseLayer<float>> build(int typeCode, const ByteWriter& body, int version = kVersion,
                                          const std::string& name = "layer") {
    std::shared_ptr<BaseLayer<float>> layer = read(typeCode, body, version);
    layers[name] = layer;
    layer->consumers.push_back(&output);
    return layer;
  }
  // The kind read from body and connected to its inputs, without consumers;
  // throws what its reader throws.
  std::shared_ptr<BaseLayer<float>> read(int typeCode, const ByteWriter& body, int version = kVersion) {
    auto stream = std::make_shared<StrictInputStream>(std::make_shared<MemoryInputStream>(body.bytes()));
    std::shared_ptr<BaseLayer<float>> layer =
        ModelFileReader<float>::readLayer(typeCode, layers, stream, version);
    if (!layer) throw std::logic_error("no layer kind registered for the code");
    return layer;
  }

  // Pushes t into the input layer and returns the one tensor that reached
  // the output (a failure, and a tensor without dims, when it was not one).
  Tensor<float> run(const Tensor<float>& t) {
    input->push(t, nullptr);
    std::list<Tensor<float>> arrived;
    arrived.swap(output.outputTensors);
    EXPECT_EQ(arrived.size(), 1u) << "tensors that reached the output";
    return arrived.size() == 1 ? arrived.front() : Tensor<float>();
  }

  LayerMap layers;
  std::shared_ptr<InputLayer<float>> input = std::make_shared<InputLayer<float>>();
  OutputLayer<float> output;
};

// Expects actual to match expected within a float tolerance scaled to the
// values (fused and vectorised kernels may round differently).
inline void expectValues(const std::vector<float>& actual, const std::vector<float>& expected,
                         float relative = 1e-6f) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    EXPECT_NEAR(actual[i], expected[i], relative * (1.0f + std::abs(expected[i]))) << "at index " << i;
  }
}

}  // namespace orvan::test
