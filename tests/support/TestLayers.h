#pragma once
// Test support: two small layer kinds that stand in for real ones while a
// TestLayerKinds object lives, so that graph and loader tests do not depend on
// the library's own kinds.
//
// ScaleLayer body: input name, tensor `gain`, int8 `repeats`, int8 `latency`.
//   Output = input x gain[0] (unchanged when gain has no values), pushed
//   `repeats` times (0 swallows the frame); reports `latency` frames of
//   latency (without holding anything back).
// SumLayer body: the multi-input framing. Output = element-wise sum of one
//   slice per input; every set it fires with is kept in `sets`.

#include <memory>
#include <vector>

#include "neural/BaseQueuedLayer.h"
#include "neural/LayerRegistry.h"
#include "support/ModelFileWriter.h"

namespace orvan::test {

class ScaleLayer : public BaseLayer<float> {
 public:
  ScaleLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type);
  bool push(const Tensor<float>& tensor, BaseLayer<float>* sender) override;
  int measureLatency(int rate) override { return latency + BaseLayer<float>::measureLatency(rate); }
  // repeats slices for every one it takes.
  SliceFlow boundFlow(const SliceFlow& input) const override;

  Tensor<float> gain;
  int repeats = 1;
  int latency = 0;
  Tensor<float> output;
};

class SumLayer : public BaseQueuedLayer<float> {
 public:
  SumLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int, LayerType type)
      : BaseQueuedLayer<float>(layers, stream, type) {}
  using BaseQueuedLayer<float>::push;
  bool push(const std::vector<Tensor<float>>& tensors,
            const std::vector<BaseLayer<float>*>& sources) override;

  std::vector<std::vector<Tensor<float>>> sets;
  Tensor<float> output;
};

// Installs ScaleLayer under scaleCode and SumLayer under sumCode.
class TestLayerKinds {
 public:
  static constexpr int scaleCode = static_cast<int>(LayerType::relu);
  static constexpr int sumCode = static_cast<int>(LayerType::arithmetic);
  TestLayerKinds();

 private:
  LayerRegistry::Override scale, sum;
};

// Stands Layer in for the kind under code while it lives.
template <class Layer>
class LayerKindOverride {
 public:
  explicit LayerKindOverride(LayerType code)
      : override(code,
                 [](const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                    LayerType type) -> std::shared_ptr<BaseLayer<float>> {
                   return std::make_shared<Layer>(layers, stream, version, type);
                 }) {}

 private:
  LayerRegistry::Override override;
};

// Appends a ScaleLayer record to writer.
ModelFileWriter::Layer& addScaleLayer(ModelFileWriter& writer, const std::string& name,
                                      const std::string& input, float gain, int repeats = 1, int latency = 0);
// Appends a self-attention record (a real kind) that looks one frame ahead
// and scales: its k-th slice out is gain times the input's slice k + 1. For
// slices of one column and `features` rows, from file version 0x1007 on.
ModelFileWriter::Layer& addLookahead(ModelFileWriter& writer, const std::string& name,
                                     const std::string& input, float gain, int features = 1);
// Appends a SumLayer record to writer.
ModelFileWriter::Layer& addSumLayer(ModelFileWriter& writer, const std::string& name,
                                    const std::vector<std::string>& inputs);

}  // namespace orvan::test
