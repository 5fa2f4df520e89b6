#include "neural/layers/NormalisationLayers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "DspCore/vo.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

namespace {

// The float nearest 10^-12: keeps a silent row or slice from dividing by zero.
constexpr float kTiny = 1e-12f;

}  // namespace

// ---------------------------------------------------------------- Norm

template <typename T>
NormLayer<T>::NormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                        LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  // Older files store no mode and the bias first; they are affine.
  if (version < 0x100a) {
    bias = Tensor<T>(stream, version);
    weights = Tensor<T>(stream, version);
    return;
  }
  mode = readValue<std::int8_t>(*stream);
  if (mode != 0 && mode != 1) throw std::runtime_error("Unknown normalisation mode");
  weights = Tensor<T>(stream, version);
  bias = Tensor<T>(stream, version);
}

template <typename T>
bool NormLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "NormLayer");
  outputTensor.ensureShape(input.shape);
  if (input.getElementCount() == 0) return this->pushToConsumers(outputTensor);

  const int columns = dims.columns;
  const bool withBias = bias.getElementCount() > 0;
  if (weights.getElementCount() < columns || (withBias && bias.getElementCount() < columns))
    throw std::invalid_argument("NormLayer has fewer weights than the input has columns");

  const T* w = weights.getValues();
  const T* b = withBias ? bias.getValues() : nullptr;
  const T* in = input.getValues();
  T* out = outputTensor.getWritableValues();
  // The rows of a tensor with values fit an int: their values do.
  const int rows = dims.slices * dims.features;
  const T* scales = nullptr;
  if (mode == 1) {
    if (rowSums.size() < static_cast<std::size_t>(rows)) {
      rowSums.resize(static_cast<std::size_t>(rows));
      rowScales.resize(static_cast<std::size_t>(rows));
    }
    checkStatus(platform::sumsOfSquares(in, columns, rows, rowSums.data()));
    // Each row's level as vo::calcRms gives it: the norm rounded to float,
    // then divided by sqrt(C).
    const float rootOfColumns = std::sqrt(static_cast<float>(columns));
    for (int row = 0; row < rows; ++row) {
      const float norm = static_cast<float>(std::sqrt(rowSums[static_cast<std::size_t>(row)]));
      rowScales[static_cast<std::size_t>(row)] = 1.0f / (norm / rootOfColumns + kTiny);
    }
    scales = rowScales.data();
  }
  checkStatus(platform::scaleRows(in, scales, w, b, out, columns, rows));
  return this->pushToConsumers(outputTensor);
}

template <typename T>
LayerWork NormLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  Work work = elementWise(in.elements(), 1.0);
  work.values += static_cast<double>(2 * in.columns);  // weights and bias
  // Rows of more than one column go one by one.
  if (in.columns > 1) work.values += 16.0 * static_cast<double>(in.features);
  if (mode == 1) {
    // The rows' sums of squares, then a square root and a division per row.
    work.multiplyAdds += 2.0 * static_cast<double>(in.elements());
    work.values += static_cast<double>(in.elements()) + 64.0 * static_cast<double>(in.features);
    work.functions += 4.0 * static_cast<double>(in.features);
    work.calls += 1.0;
  }
  return {work, {}};
}

template <typename T>
std::int64_t NormLayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  // A double and a float per row.
  return mode == 1 ? 3 * largest(inputs).features : 0;
}

template class NormLayer<float>;
ORVAN_REGISTER_LAYER(NormLayer<float>, LayerType::norm);

// ---------------------------------------------------------------- PreNorm

template <typename T>
PreNormLayer<T>::PreNormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                              LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  weights = Tensor<T>(stream, version);
  historyLength = weights.shape.empty() ? 0 : weights.shape[0];
  // A tensor with values has every dim >= 1, so it holds at least K values.
  if (historyLength < 1 || weights.getElementCount() == 0)
    throw std::runtime_error("PreNormLayer needs at least one level weight");
  rmsHistory = Tensor<T>({historyLength});
  rmsHistory.setToZero();
}

template <typename T>
bool PreNormLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "PreNormLayer");
  outputTensor.ensureShape(input.shape);
  const int n = dims.slices > 0 ? dims.features * dims.columns : 0;
  const int k = historyLength;
  // frameCount only matters as "0 or not" and modulo K: wrapping it from a
  // multiple of K back to K keeps both and never overflows.
  const int wrapAt = std::numeric_limits<int>::max() / k * k;
  const T* w = weights.getValues();
  T* history = rmsHistory.getWritableValues();
  const T* in = input.getValues();
  T* out = outputTensor.getWritableValues();

  for (int s = 0; s < dims.slices; ++s) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(s) * n;
    const int pos = frameCount % k;
    const float level = vo::calcRms(in + offset, n);
    if (frameCount == 0)
      checkStatus(platform::set(level, history, k));
    else
      history[pos] = level;

    // weights[0] meets the current level at pos, then the ring onwards to its
    // end and round from its start, so weights[K - 1] meets the previous slice.
    float recent = 0.0f, older = 0.0f;
    checkStatus(platform::dotProduct(w, history + pos, k - pos, &recent));
    if (pos > 0) checkStatus(platform::dotProduct(w + (k - pos), history, pos, &older));
    const float total = older + recent;
    vo::constantMultiply(in + offset, 1.0f / (total + kTiny), out + offset, n);

    frameCount = frameCount + 1 == wrapAt ? k : frameCount + 1;
  }
  return this->pushToConsumers(outputTensor);
}

template <typename T>
void PreNormLayer<T>::reset() {
  frameCount = 0;
  rmsHistory.setToZero();
}

template <typename T>
LayerWork PreNormLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  // The slice's level, the ring's weighted sum (two dot products) and the scaling.
  const std::int64_t n = largest(inputs).elements();
  Work work = elementWise(n, 1.0, 0.0);
  work += Work{static_cast<double>(2 * n + historyLength), static_cast<double>(2 * n), 2.0, 3.0};
  return {work, {}};
}

template <typename T>
std::int64_t PreNormLayer<T>::boundStateElements(const std::vector<DimsBound>&) const {
  return historyLength;
}

template class PreNormLayer<float>;
ORVAN_REGISTER_LAYER(PreNormLayer<float>, LayerType::preNorm);

// ---------------------------------------------------------------- ARPreNorm

template <typename T>
ARPreNormLayer<T>::ARPreNormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                                  LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  attack = readValue<float>(*stream);
  release = readValue<float>(*stream);
  epsilon = readValue<float>(*stream);
}

template <typename T>
bool ARPreNormLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "ARPreNormLayer");
  outputTensor.ensureShape(input.shape);
  const int n = dims.slices > 0 ? dims.features * dims.columns : 0;
  const T* in = input.getValues();
  T* out = outputTensor.getWritableValues();

  for (int s = 0; s < dims.slices; ++s) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(s) * n;
    const float level = vo::calcRms(in + offset, n);
    const float c = level > smoothedRms ? attack : release;
    smoothedRms = smoothedRms * c + level * (1.0f - c);
    vo::constantMultiply(in + offset, 1.0f / (smoothedRms + epsilon), out + offset, n);
  }
  return this->pushToConsumers(outputTensor);
}

template <typename T>
void ARPreNormLayer<T>::reset() {
  outputTensor.clear();
  smoothedRms = 0.0f;
}

template <typename T>
LayerWork ARPreNormLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  // The slice's level, then the scaling.
  const std::int64_t n = largest(inputs).elements();
  return {elementWise(n, 1.0) + Work{static_cast<double>(2 * n), static_cast<double>(2 * n), 2.0, 1.0}, {}};
}

template class ARPreNormLayer<float>;
ORVAN_REGISTER_LAYER(ARPreNormLayer<float>, LayerType::arPreNorm);

}  // namespace orvan
