/*
 * Implements the dense and frequency-rescale layers, each mixing the feature axis of every slice
 * with weights read from the model stream. Dense push picks one of two paths per slice: one
 * platform multiply-add call over whole rows when rows are wide, or mixAcrossFeatures when rows
 * are narrow and features outnumber columns. mixAcrossFeatures caches a regrouped copy of the
 * weights keyed by F and C. FrequencyRescale copies its bands' first rows, lengths and weight
 * pointers into parallel arrays at construction, so each slice needs one platform call. The bound
 * methods estimate cost and state for the same path that push takes.
 */
#include "neural/layers/DenseLayers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "DspCore/vo.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

namespace {

// Rows narrower than this leave most of a vector's lanes idle: with more
// features than columns the dense sums then run down the features instead.
constexpr int kVectorColumns = 8;

}  // namespace

// ---------------------------------------------------------------- Dense

template <typename T>
DenseLayer<T>::DenseLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                          LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  // Weights come before bias in the record, so the order of these two reads must match the file.
  weights = Tensor<T>(stream, version);
  bias = Tensor<T>(stream, version);
}

template <typename T>
bool DenseLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  // The output takes the input's shape before the early return, so an input without values still
  // forwards an empty tensor of that shape.
  const GraphDims dims = graphDims(input.shape, "DenseLayer");
  outputTensor.ensureShape(input.shape);
  if (input.getElementCount() == 0) return this->pushToConsumers(outputTensor);

  const std::ptrdiff_t f = dims.features, c = dims.columns;
  const bool withBias = bias.getElementCount() > 0;
  // For example, F = 4 and C = 2 need at least 32 weights and, when there is a bias, at least 8
  // bias values.
  if (weights.getElementCount() < f * f * c || (withBias && bias.getElementCount() < f * c))
    throw std::invalid_argument("DenseLayer has fewer weights than the input's features and columns need");

  const T* w = weights.getValues();
  T* out = outputTensor.getWritableValues();
  for (std::ptrdiff_t s = 0; s < dims.slices; ++s) {
    const T* inSlice = input.getValues() + s * f * c;
    T* outSlice = out + s * f * c;
    // For example, F = 40 and C = 1 take the narrow path, while F = 4 and C = 16 use row
    // multiply-adds; F = C = 4 also uses row multiply-adds because f > c is false.
    if (c < kVectorColumns && f > c) {
      mixAcrossFeatures(inSlice, outSlice, dims.features, dims.columns);
    } else {
      // Each output row's sums stay in registers while j runs, as the
      // multiply-adds of rows j = 0, 1, ... would add them.
      vo::setToZero(outSlice, dims.features * dims.columns);
      checkStatus(
          platform::multiplyAddRows(inSlice, dims.features, w, dims.columns, outSlice, dims.features));
    }
    // The bias is laid out [F][C] like the slice, so one element-wise add covers it.
    if (withBias) vo::add(bias.getValues(), outSlice, outSlice, dims.features * dims.columns);
  }
  return this->pushToConsumers(outputTensor);
}

template <typename T>
void DenseLayer<T>::mixAcrossFeatures(const T* in, T* out, int features, int columns) {
  const std::ptrdiff_t f = features, c = columns;
  // The regrouping runs only when F or C differ from the last call, so the cached copy keeps the
  // weights as they were when it was built.
  if (features != regroupedFeatures || columns != regroupedColumns) {
    weightsByInput.ensureShape({features, columns, features});
    const T* w = weights.getValues();
    T* regrouped = weightsByInput.getWritableValues();
    for (std::ptrdiff_t i = 0; i < f; ++i)
      for (std::ptrdiff_t j = 0; j < f; ++j)
        for (std::ptrdiff_t col = 0; col < c; ++col)
          regrouped[(j * c + col) * f + i] = w[(i * f + j) * c + col];
    regroupedFeatures = features;
    regroupedColumns = columns;
  }

  // With one column, [column][feature] is the output's own layout.
  if (columns > 1) columnMajor.ensureShape({columns, features});
  // With one column the sums are written straight into out, and no transpose is needed.
  T* sums = columns > 1 ? columnMajor.getWritableValues() : out;
  vo::setToZero(sums, features * columns);
  const T* regrouped = weightsByInput.getValues();
  for (std::ptrdiff_t j = 0; j < f; ++j)
    for (std::ptrdiff_t col = 0; col < c; ++col)
      vo::constantMultiplyAndAdd(regrouped + (j * c + col) * f, in[j * c + col], sums + col * f, features);
  // This copies the [column][feature] sums back into the output's [feature][column] layout.
  if (columns > 1) {
    for (std::ptrdiff_t i = 0; i < f; ++i)
      for (std::ptrdiff_t col = 0; col < c; ++col) out[i * c + col] = sums[col * f + i];
  }
}

template <typename T>
LayerWork DenseLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  const double f = static_cast<double>(in.features), c = static_cast<double>(in.columns);
  // Every weight is read once a slice.
  Work work;
  // This uses the same test as push, so the estimate follows the path that will actually run.
  if (in.columns < kVectorColumns && in.features > in.columns) {
    // One step down the features per input feature and column, streaming a
    // column of weights past the sums (twice a lane's price: the step loads,
    // adds and stores), the sums regrouped in and out.
    work = {2.0 * f * c * inLanes(in.features), 2.0 * f * f * c + 4.0 * f * c, 0.0, f * c + 1.0};
  } else {
    work = {f * f * inLanes(in.columns), f * f * c + 2.0 * f * c, 0.0, 2.0};
  }
  if (bias.getElementCount() > 0) work += elementWise(in.elements(), 1.5);
  return {work, {}};
}

template <typename T>
std::int64_t DenseLayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  // For example, F = 40 and C = 1 give 41 * 1 * 40 = 1640 elements: 1600 regrouped weights plus a
  // 40-value accumulator.
  if (in.columns >= kVectorColumns || in.features <= in.columns) return 0;
  return DimsBound{in.features + 1, in.columns, in.features}.elements();
}

template class DenseLayer<float>;
ORVAN_REGISTER_LAYER(DenseLayer<float>, LayerType::dense);

// ---------------------------------------------------------------- FrequencyRescale

template <typename T>
FrequencyRescaleLayer<T>::FrequencyRescaleLayer(const LayerMap& layers,
                                                const std::shared_ptr<InputStream>& stream, int version,
                                                LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  const int count = readValue<std::int16_t>(*stream);
  if (count < 0) throw std::runtime_error("Negative number of frequency bands");
  for (int r = 0; r < count; ++r) {
    const int start = readValue<std::int16_t>(*stream);
    if (start < 0) throw std::runtime_error("A frequency band starts before the first row");
    Tensor<T> bandWeightTensor(stream, version);
    if (bandWeightTensor.getElementCount() == 0) throw std::runtime_error("A frequency band has no weights");
    // The weight pointers are taken in the next loop, only after every emplace_back, so no later
    // reallocation of bands can leave them dangling.
    bands.emplace_back(start, std::move(bandWeightTensor));
  }
  numOfBands = static_cast<int>(bands.size());
  for (const auto& [start, bandWeightTensor] : bands) {
    const int length = bandWeightTensor.shape[0];
    bandStarts.push_back(start);
    bandLengths.push_back(length);
    bandWeights.push_back(bandWeightTensor.getValues());
    // For example, a band with a = 10 and L = 4 requires F >= 14.
    rowsNeeded = std::max(rowsNeeded, start + length);
  }
}

template <typename T>
bool FrequencyRescaleLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "FrequencyRescaleLayer");
  outputTensor.ensureShape({dims.slices, numOfBands, dims.columns});
  // When there are no slices, no columns or no bands, nothing is read, so the row check and the
  // sums are both skipped.
  const bool reads = dims.slices > 0 && dims.columns > 0 && numOfBands > 0;
  if (reads && rowsNeeded > dims.features)
    throw std::invalid_argument("A FrequencyRescaleLayer band reaches past the input's last row");

  const std::ptrdiff_t f = dims.features, c = dims.columns;
  const T* in = input.getValues();
  T* out = outputTensor.getWritableValues();
  // Every band of a slice in one call: its first row times its first
  // weight, then its further rows multiplied and added in order.
  for (std::ptrdiff_t s = 0; s < dims.slices && reads; ++s)
    checkStatus(platform::weightedRowSums(in + s * f * c, dims.columns, bandStarts.data(), bandLengths.data(),
                                          bandWeights.data(), numOfBands, out + s * numOfBands * c));
  return this->pushToConsumers(outputTensor);
}

template <typename T>
DimsBound FrequencyRescaleLayer<T>::boundOutputDims(const std::vector<DimsBound>& inputs) const {
  DimsBound bound = BaseLayer<T>::boundOutputDims(inputs);
  // The slices and columns come from the base bound; only the feature count becomes the band
  // count.
  bound.features = numOfBands;
  return bound;
}

template <typename T>
LayerWork FrequencyRescaleLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  // An input with no slices or no columns costs nothing.
  if (in.slices == 0 || in.columns == 0) return {};
  double rows = 0.0;
  for (int length : bandLengths) rows += length;
  // Each band's rows times its weights, a few steps of set-up per band.
  const Work work{2.0 * rows * inLanes(in.columns),
                  rows + static_cast<double>(numOfBands) * (2.0 * in.columns + 48.0), 0.0, 1.0};
  return {work, {}};
}

template class FrequencyRescaleLayer<float>;
ORVAN_REGISTER_LAYER(FrequencyRescaleLayer<float>, LayerType::frequencyRescale);

}  // namespace orvan
