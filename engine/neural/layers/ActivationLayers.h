#pragma once
// Activation layers: a fixed function applied to every value of the tensor a
// layer receives; the result has the input's shape and goes to the consumers.
// Stateless, no latency, any rank (a tensor without dims forwards an empty
// result). Every value takes these steps, each rounded to float, in this
// order; ELU and Sigmoid take them on each value in one pass (one kernel),
// the others as one whole-tensor vector operation per step:
//
//   ReLU         (4)   y = x < 0 ? 0 : x
//   ELU          (5)   t = min(x, 0); s = e^t; t = s - 1; s = max(x, 0); y = s + t
//   Sigmoid      (6)   t = clamp(x, -10, 10); s = e^t; t = s + 1; y = s / t
//   LeakyReLU   (12)   y = max(x, 0); s = min(x, 0); y = y + s * slope
//   Softplus    (17)   y = e^x; y = y + 1; y = ln(y)          (no clamp)
//   HardSigmoid (20)   t = x * 0.16666667f; s = t + 0.5; y = clamp(s, 0, 1)
//
// (min and max here are the thresholds "values above/below 0 become 0".)
// The sigmoid's clamp keeps it strictly inside (0, 1). Records carry no
// tensors: the body is the input name, and for LeakyReLU a float32 slope.
// Results are kept between pushes and detached before they are rewritten, so
// a consumer that kept one still holds its values. One thread at a time.

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class ReLULayer : public BaseLayer<T> {
 public:
  // Record body: the input name.
  ReLULayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type);
  // max(x, 0) for every value; forwards the result, true when it reached an output.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> outputTensor;
};

template <typename T>
class ELULayer : public BaseLayer<T> {
 public:
  // Record body: the input name.
  ELULayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type);
  // max(x, 0) + e^min(x, 0) - 1 for every value (ELU with alpha 1); forwards the result.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> outputTensor;
  Tensor<T> scratchTensor;  // unused: the steps run in registers
};

template <typename T>
class SigmoidLayer : public BaseLayer<T> {
 public:
  // Record body: the input name.
  SigmoidLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
               LayerType type);
  // e^c / (1 + e^c) with c = clamp(x, -10, 10) for every value; forwards the result.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> outputTensor;
  Tensor<T> scratchTensor;  // unused: the steps run in registers
};

template <typename T>
class LeakyReLULayer : public BaseLayer<T> {
 public:
  // Record body: the input name, then float32 slope (used as read, any sign).
  LeakyReLULayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                 LayerType type);
  // max(x, 0) + slope * min(x, 0) for every value; forwards the result.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;
  // The scratch tensor of one step.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;

  float slope = 0.0f;
  Tensor<T> outputTensor;
  Tensor<T> scratchTensor;
};

template <typename T>
class SoftplusLayer : public BaseLayer<T> {
 public:
  // Record body: the input name.
  SoftplusLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                LayerType type);
  // ln(1 + e^x) for every value; forwards the result.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> outputTensor;
};

template <typename T>
class HardSigmoidLayer : public BaseLayer<T> {
 public:
  // Record body: the input name.
  HardSigmoidLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                   LayerType type);
  // clamp(x * 0.16666667f + 0.5, 0, 1) for every value; forwards the result.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;
  // The scratch tensor of one step.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> outputTensor;
  Tensor<T> scratchTensor;
};

extern template class ReLULayer<float>;
extern template class ELULayer<float>;
extern template class SigmoidLayer<float>;
extern template class LeakyReLULayer<float>;
extern template class SoftplusLayer<float>;
extern template class HardSigmoidLayer<float>;

}  // namespace orvan
