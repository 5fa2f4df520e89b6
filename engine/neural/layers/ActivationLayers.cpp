/*
 * Element-wise activation layers for float tensors. Each push shapes its output, and its scratch
 * tensor where it has one, like the input through takeShape. It then runs one to three vector
 * kernels over the element count and hands the result to pushToConsumers, returning what that
 * returns. boundWork gives the plans each kind's passes and transcendental steps over the largest
 * input, and the two layers with a scratch tensor report its size through boundStateElements. Only
 * LeakyReLU reads a parameter from the model file.
 */
#include "neural/layers/ActivationLayers.h"

#include <initializer_list>

#include "DspCore/vo.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

namespace {

// Gives every tensor of results the input's shape; returns the number of
// values to compute (0 for a tensor without dims).
template <typename T>
int takeShape(const Tensor<T>& input, std::initializer_list<Tensor<T>*> results) {
  // ensureShape may keep a buffer shared with a consumer of the last frame; each push detaches it
  // later through getWritableValues, so shaping must come first.
  for (Tensor<T>* result : results) result->ensureShape(input.shape);
  // With no dims the count is 0, and the kernels are given n = 0.
  return input.getElementCount();
}

// An element-wise kind's cost: passes over the input's values, with
// functions transcendental steps per value.
LayerWork passesOver(const std::vector<DimsBound>& inputs, double passes, double functions = 0.0) {
  // Costs scale with the largest input's element count; the second part is left empty.
  return {elementWise(largest(inputs).elements(), passes, functions), {}};
}

}  // namespace

// ---------------------------------------------------------------- ReLU

template <typename T>
ReLULayer<T>::ReLULayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                        LayerType type)
    : BaseLayer<T>(layers, stream, type) {}

template <typename T>
bool ReLULayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const int n = takeShape(input, {&outputTensor});
  // Reads the input and writes the output tensor that takeShape sized to n values; the kernel's
  // status goes to checkStatus.
  checkStatus(platform::thresholdBelow(input.getValues(), outputTensor.getWritableValues(), 0.0f, 0.0f, n));
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork ReLULayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  return passesOver(inputs, 1.0);
}

// The explicit instantiation makes ReLULayer<float>'s members exist here before the macro
// registers it under LayerType::relu; each kind below repeats this pair.
template class ReLULayer<float>;
ORVAN_REGISTER_LAYER(ReLULayer<float>, LayerType::relu);

// ---------------------------------------------------------------- ELU

template <typename T>
ELULayer<T>::ELULayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int, LayerType type)
    : BaseLayer<T>(layers, stream, type) {}

template <typename T>
bool ELULayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const int n = takeShape(input, {&outputTensor});
  checkStatus(platform::elu(input.getValues(), outputTensor.getWritableValues(), n));
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork ELULayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  return passesOver(inputs, 1.0, 1.0);
}

template class ELULayer<float>;
ORVAN_REGISTER_LAYER(ELULayer<float>, LayerType::elu);

// ---------------------------------------------------------------- Sigmoid

template <typename T>
SigmoidLayer<T>::SigmoidLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                              LayerType type)
    : BaseLayer<T>(layers, stream, type) {}

template <typename T>
bool SigmoidLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const int n = takeShape(input, {&outputTensor});
  checkStatus(platform::sigmoid(input.getValues(), outputTensor.getWritableValues(), n));
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork SigmoidLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  return passesOver(inputs, 1.0, 2.0);
}

template class SigmoidLayer<float>;
ORVAN_REGISTER_LAYER(SigmoidLayer<float>, LayerType::sigmoid);

// ---------------------------------------------------------------- LeakyReLU

template <typename T>
LeakyReLULayer<T>::LeakyReLULayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                                  LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  // The slope is the one value this kind reads after BaseLayer's fields; a file that ends here
  // throws.
  slope = readValue<float>(*stream);
}

template <typename T>
bool LeakyReLULayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const int n = takeShape(input, {&outputTensor, &scratchTensor});
  const T* x = input.getValues();
  T* y = outputTensor.getWritableValues();
  T* s = scratchTensor.getWritableValues();
  // y keeps the input through the below-zero threshold and s through the above-zero one; adding
  // slope times s to y gives the leaky part. For example, x = -2 with slope 0.1 gives y = 0 and s
  // = -2, so the result is -0.2.
  checkStatus(platform::thresholdBelow(x, y, 0.0f, 0.0f, n));
  checkStatus(platform::thresholdAbove(x, s, 0.0f, 0.0f, n));
  vo::constantMultiplyAndAdd(s, slope, y, n);
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork LeakyReLULayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  return passesOver(inputs, 3.5);
}

template <typename T>
std::int64_t LeakyReLULayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  // The scratch tensor is as large as the largest input.
  return largest(inputs).elements();
}

template class LeakyReLULayer<float>;
ORVAN_REGISTER_LAYER(LeakyReLULayer<float>, LayerType::leakyRelu);

// ---------------------------------------------------------------- Softplus

template <typename T>
SoftplusLayer<T>::SoftplusLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                                LayerType type)
    : BaseLayer<T>(layers, stream, type) {}

template <typename T>
bool SoftplusLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const int n = takeShape(input, {&outputTensor});
  T* y = outputTensor.getWritableValues();
  // All three steps run in y, so softplus needs no scratch tensor: x = 0 gives exp 1, plus 1 is 2,
  // and ln 2 is about 0.693.
  vo::exp(input.getValues(), y, n);
  vo::constantAdd(y, 1.0f, y, n);
  checkStatus(platform::ln(y, y, n));
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork SoftplusLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  return passesOver(inputs, 3.0, 2.0);
}

template class SoftplusLayer<float>;
ORVAN_REGISTER_LAYER(SoftplusLayer<float>, LayerType::softplus);

// ---------------------------------------------------------------- HardSigmoid

template <typename T>
HardSigmoidLayer<T>::HardSigmoidLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                                      LayerType type)
    : BaseLayer<T>(layers, stream, type) {}

template <typename T>
bool HardSigmoidLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const int n = takeShape(input, {&outputTensor, &scratchTensor});
  T* t = outputTensor.getWritableValues();
  T* s = scratchTensor.getWritableValues();
  // 0.16666667f is the float nearest 1/6; 3 * 0.16666667f rounds to exactly
  // 0.5, so the result reaches 0 and 1 exactly at -3 and 3.
  vo::constantMultiply(input.getValues(), 0.16666667f, t, n);
  // The add goes to s, so the clamp reads s and writes t and never runs in place. x = 1.5 gives
  // 0.25, then 0.75, which is kept; x = 4 gives about 0.667 + 0.5, which is clamped to 1.
  vo::constantAdd(t, 0.5f, s, n);
  checkStatus(platform::clamp(s, t, 0.0f, 1.0f, n));
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork HardSigmoidLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  return passesOver(inputs, 3.0);
}

template <typename T>
std::int64_t HardSigmoidLayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  // The same size as the scratch tensor that push fills.
  return largest(inputs).elements();
}

template class HardSigmoidLayer<float>;
ORVAN_REGISTER_LAYER(HardSigmoidLayer<float>, LayerType::hardSigmoid);

}  // namespace orvan
