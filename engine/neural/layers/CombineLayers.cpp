#include "neural/layers/CombineLayers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "DspCore/vo.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

// ---------------------------------------------------------------- Concat

template <typename T>
ConcatLayer<T>::ConcatLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                            LayerType type)
    : BaseQueuedLayer<T>(layers, stream, type) {}

template <typename T>
bool ConcatLayer<T>::push(const std::vector<Tensor<T>>& tensors, const std::vector<BaseLayer<T>*>&) {
  const GraphDims first = tensors.empty() ? GraphDims{} : graphDims(tensors.front().shape, "ConcatLayer");
  std::int64_t columns = 0;
  for (const Tensor<T>& t : tensors) {
    const GraphDims dims = graphDims(t.shape, "ConcatLayer");
    if (t.shape.empty()) continue;
    if (dims.slices != first.slices || dims.features != first.features)
      throw std::invalid_argument("ConcatLayer inputs have different numbers of rows");
    columns += dims.columns;
  }
  // The widths add up over any number of inputs, and inputs without rows hold
  // no values however wide they are: the sum need not fit a tensor's dim.
  if (columns > INT32_MAX) throw std::invalid_argument("ConcatLayer inputs are too wide together");
  outputTensor.ensureShape({first.slices, first.features, static_cast<int>(columns)});

  const std::ptrdiff_t rows = static_cast<std::ptrdiff_t>(first.slices) * first.features;
  T* out = outputTensor.getWritableValues();
  int offset = 0;
  for (const Tensor<T>& t : tensors) {
    if (t.shape.empty()) continue;
    const int width = t.shape[2];
    // An input's rows are distinct from the output's, so they go in one call.
    // The rows of a tensor with values fit an int: their values do.
    checkStatus(
        platform::copyRows(t.getValues(), width, out + offset, columns, width, static_cast<int>(rows)));
    offset += width;
  }
  return this->pushToConsumers(outputTensor);
}

template <typename T>
DimsBound ConcatLayer<T>::boundOutputDims(const std::vector<DimsBound>& inputs) const {
  // Saturates far above any real width; the sum only feeds a size check.
  constexpr std::int64_t kCeiling = std::int64_t{1} << 40;
  DimsBound bound{1, 0, 0};
  for (const DimsBound& in : inputs) {
    bound.features = std::max(bound.features, in.features);
    bound.columns = std::min(kCeiling, bound.columns + in.columns);
  }
  return bound;
}

template <typename T>
LayerWork ConcatLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  LayerWork work = BaseQueuedLayer<T>::boundWork(inputs);
  // Each input's rows copied beside the others'.
  for (const DimsBound& in : inputs)
    work.eachOutput += Work{0.0, 2.0 * static_cast<double>(in.features) * inLanes(in.columns), 0.0, 1.0};
  return work;
}

template class ConcatLayer<float>;
ORVAN_REGISTER_LAYER(ConcatLayer<float>, LayerType::concat);

// ---------------------------------------------------------------- Arithmetic

template <typename T>
ArithmeticLayer<T>::ArithmeticLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                                    LayerType type)
    : BaseQueuedLayer<T>(layers, stream, type) {
  operation = readValue<std::int8_t>(*stream);
}

template <typename T>
bool ArithmeticLayer<T>::push(const std::vector<Tensor<T>>& tensors, const std::vector<BaseLayer<T>*>&) {
  if (tensors.empty()) return false;
  const Tensor<T>& first = tensors.front();
  const int n = first.getElementCount();
  for (const Tensor<T>& x : tensors) {
    if (x.getElementCount() < n)
      throw std::invalid_argument("An ArithmeticLayer input has fewer values than its first input");
  }

  outputTensor.ensureShape(first.shape);
  T* r = outputTensor.getWritableValues();
  vo::copy(first.getValues(), r, n);
  for (std::size_t k = 1; k < tensors.size(); ++k) {
    const T* x = tensors[k].getValues();
    switch (operation) {
      case 0:
        vo::multiply(r, x, r, n);
        break;
      case 1:
        checkStatus(platform::divide(x, r, r, n));
        break;
      case 2:
        vo::add(r, x, r, n);
        break;
      case 3:
        checkStatus(platform::subtract(x, r, r, n));
        break;
      default:
        break;  // the first input passes unchanged
    }
  }
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork ArithmeticLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  LayerWork work = BaseQueuedLayer<T>::boundWork(inputs);
  // The first input copied, then one step per further input.
  const std::int64_t n = largest(inputs).elements();
  const double steps = inputs.empty() ? 0.0 : static_cast<double>(inputs.size() - 1);
  work.eachOutput = elementWise(n, 1.0) + elementWise(n, 1.5 * steps, operation == 1 ? steps : 0.0);
  return work;
}

template class ArithmeticLayer<float>;
ORVAN_REGISTER_LAYER(ArithmeticLayer<float>, LayerType::arithmetic);

}  // namespace orvan
