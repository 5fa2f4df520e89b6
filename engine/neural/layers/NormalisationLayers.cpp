#include "neural/layers/NormalisationLayers.h"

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
  readRecordBody(layers, this, [&] {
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
  });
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
  const std::int64_t rows = static_cast<std::int64_t>(dims.slices) * dims.features;
  for (std::int64_t row = 0; row < rows; ++row, in += columns, out += columns) {
    if (mode == 1) {
      const float scale = 1.0f / (vo::calcRms(in, columns) + kTiny);
      vo::constantMultiply(in, scale, out, columns);
      vo::multiply(out, w, out, columns);
    } else {
      vo::multiply(in, w, out, columns);
    }
    if (b) vo::add(out, b, out, columns);
  }
  return this->pushToConsumers(outputTensor);
}

template class NormLayer<float>;
ORVAN_REGISTER_LAYER(NormLayer<float>, LayerType::norm);

// ---------------------------------------------------------------- PreNorm

template <typename T>
PreNormLayer<T>::PreNormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                              LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  readRecordBody(layers, this, [&] {
    weights = Tensor<T>(stream, version);
    historyLength = weights.shape.empty() ? 0 : weights.shape[0];
    // A tensor with values has every dim >= 1, so it holds at least K values.
    if (historyLength < 1 || weights.getElementCount() == 0)
      throw std::runtime_error("PreNormLayer needs at least one level weight");
    rmsHistory = Tensor<T>({historyLength});
    rmsHistory.setToZero();
  });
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

template class PreNormLayer<float>;
ORVAN_REGISTER_LAYER(PreNormLayer<float>, LayerType::preNorm);

// ---------------------------------------------------------------- ARPreNorm

template <typename T>
ARPreNormLayer<T>::ARPreNormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int,
                                  LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  readRecordBody(layers, this, [&] {
    attack = readValue<float>(*stream);
    release = readValue<float>(*stream);
    epsilon = readValue<float>(*stream);
  });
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

template class ARPreNormLayer<float>;
ORVAN_REGISTER_LAYER(ARPreNormLayer<float>, LayerType::arPreNorm);

}  // namespace orvan
