#include "neural/layers/SelfAttentionLayer.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "DspCore/vo.h"
#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

namespace {

// Files before this version carry neither a lookahead nor a time filter.
constexpr int kFirstVersionWithFilter = 0x1007;

// From this many columns on, a slice's mixing is one matrix multiply-add over
// its rows; narrower rows would leave most of a vector's lanes idle.
constexpr int kMatrixColumns = 8;

}  // namespace

template <typename T>
SelfAttentionLayer<T>::SelfAttentionLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream,
                                          int version, LayerType type)
    : BaseLayer<T>(layers, stream, type) {
  columnWeights = Tensor<T>(stream, version);
  bias = Tensor<T>(stream, version);
  // Every slice starts from the bias and needs at least one column weight;
  // a record without them can run no input with values.
  if (columnWeights.getElementCount() == 0)
    throw std::runtime_error("SelfAttentionLayer has no column weights");
  if (bias.getElementCount() == 0) throw std::runtime_error("SelfAttentionLayer has no bias");
  if (version < kFirstVersionWithFilter) return;
  lookahead = readValue<std::int8_t>(*stream);
  // A negative lookahead would forward nothing and lower the model's latency.
  if (lookahead < 0) throw std::runtime_error("SelfAttentionLayer lookahead is negative");
  timeWeights = Tensor<T>(stream, version);
}

template <typename T>
void SelfAttentionLayer<T>::checkFits(int features, int columns) const {
  const std::int64_t f = features, c = columns;
  if (columnWeights.getElementCount() < c * c)
    throw std::invalid_argument("SelfAttentionLayer has fewer column weights than the input's columns need");
  if (bias.getElementCount() < f * c)
    throw std::invalid_argument("SelfAttentionLayer has a smaller bias than the input's slices");
  if (!hasFilter()) return;
  if (timeWeights.getElementCount() < timeWeights.shape[0] * c)
    throw std::invalid_argument("SelfAttentionLayer has fewer time weights than the input's columns need");
  if (frameHistory.getElementCount() > 0 &&
      (frameHistory.shape[1] != features || frameHistory.shape[2] != columns))
    throw std::invalid_argument("SelfAttentionLayer input changed its features or columns");
}

template <typename T>
void SelfAttentionLayer<T>::prepareFilter(int features, int columns) {
  if (frameHistory.getElementCount() > 0) return;
  const int taps = timeWeights.shape[0];

  // Built aside and taken over together, so a failed allocation leaves the
  // layer as it was.
  Tensor<T> history({taps, features, columns});
  history.setToZero();
  Tensor<T> scratch({features, columns});
  std::vector<const T*> entries(static_cast<std::size_t>(taps));

  frameHistory = std::move(history);
  filteredSlice = std::move(scratch);
  tapEntries = std::move(entries);
}

template <typename T>
void SelfAttentionLayer<T>::filter(const T* in, int features, int columns) {
  const int n = features * columns;
  const std::ptrdiff_t taps = frameHistory.shape[0];
  const std::ptrdiff_t pos = static_cast<std::ptrdiff_t>(frameCount % taps);
  T* ring = frameHistory.getWritableValues();
  vo::copy(in, ring + pos * n, n);

  // Tap k meets the slice H - 1 - k slices back: entry pos + 1 + k of the
  // ring, so the last tap meets the slice just written. Every value's sum
  // starts from 0 and takes the taps in ascending k.
  for (std::ptrdiff_t k = 0; k < taps; ++k)
    tapEntries[static_cast<std::size_t>(k)] = ring + ((pos + 1 + k) % taps) * n;
  checkStatus(platform::tapSums(tapEntries.data(), timeWeights.getValues(), static_cast<int>(taps), columns,
                                features, filteredSlice.getWritableValues()));
}

template <typename T>
void SelfAttentionLayer<T>::mixColumns(const T* source, T* out, int features, int columns) {
  const std::ptrdiff_t f = features, c = columns;
  const T* w = columnWeights.getValues();
  const T* b = bias.getValues();
  // Rows of a vector's width or more go as one matrix multiply-add: blocks of
  // rows keep their sums in registers while j runs, each sum starting from its
  // bias and taking its terms in ascending j, as a multiply-add per j would.
  if (columns >= kMatrixColumns) {
    vo::copy(b, out, features * columns);
    checkStatus(platform::matrixMultiplyAddSegments(&source, 1, columns, columns, w, columns, nullptr, out,
                                                    columns, features));
    return;
  }
  if (features <= columns) {
    vo::copy(b, out, features * columns);
    for (std::ptrdiff_t i = 0; i < f; ++i)
      for (std::ptrdiff_t j = 0; j < c; ++j)
        vo::constantMultiplyAndAdd(w + j * c, source[i * c + j], out + i * c, columns);
    return;
  }

  // Few columns and more rows: every output column's sums run down all rows
  // at once, C * C steps over F values in place of F * C steps over C. Each
  // sum still starts from its bias and adds its terms in ascending j. With one
  // column, [column][feature] is the slice's own layout.
  const T* sourceColumns = source;
  T* sums = out;
  if (columns > 1) {
    sourceByColumn.ensureShape({columns, features});
    outputByColumn.ensureShape({columns, features});
    T* transposed = sourceByColumn.getWritableValues();
    sums = outputByColumn.getWritableValues();
    for (std::ptrdiff_t i = 0; i < f; ++i)
      for (std::ptrdiff_t col = 0; col < c; ++col) {
        transposed[col * f + i] = source[i * c + col];
        sums[col * f + i] = b[i * c + col];
      }
    sourceColumns = transposed;
  } else {
    vo::copy(b, out, features);
  }
  for (std::ptrdiff_t col = 0; col < c; ++col)
    for (std::ptrdiff_t j = 0; j < c; ++j)
      vo::constantMultiplyAndAdd(sourceColumns + j * f, w[j * c + col], sums + col * f, features);
  if (columns > 1) {
    for (std::ptrdiff_t i = 0; i < f; ++i)
      for (std::ptrdiff_t col = 0; col < c; ++col) out[i * c + col] = sums[col * f + i];
  }
}

template <typename T>
bool SelfAttentionLayer<T>::push(const Tensor<T>& input, BaseLayer<T>*) {
  const GraphDims dims = graphDims(input.shape, "SelfAttentionLayer");
  const bool hasValues = input.getElementCount() > 0;
  if (hasValues) checkFits(dims.features, dims.columns);

  if (lookahead > 0)
    outputTensor.ensureShape({1, dims.features, dims.columns});
  else
    outputTensor.ensureShape(input.shape);
  const bool filtering = hasValues && hasFilter();
  if (filtering) prepareFilter(dims.features, dims.columns);

  const std::ptrdiff_t sliceSize = hasValues ? static_cast<std::ptrdiff_t>(dims.features) * dims.columns : 0;
  T* outSlice = hasValues && lookahead == 0 ? outputTensor.getWritableValues() : nullptr;
  bool reachedOutput = false;
  for (std::ptrdiff_t s = 0; s < dims.slices; ++s) {
    if (hasValues) {
      // With a lookahead each slice leaves on its own as soon as it is
      // computed; detaching first leaves the previous one intact for a
      // consumer that kept it.
      T* out = lookahead > 0 ? outputTensor.getWritableValues() : outSlice + s * sliceSize;
      const T* in = input.getValues() + s * sliceSize;
      if (filtering) filter(in, dims.features, dims.columns);
      mixColumns(filtering ? filteredSlice.getValues() : in, out, dims.features, dims.columns);
    }
    if (lookahead > 0 && frameCount >= lookahead)
      reachedOutput = this->pushToConsumers(outputTensor) || reachedOutput;
    ++frameCount;
  }
  if (lookahead == 0) reachedOutput = this->pushToConsumers(outputTensor);
  return reachedOutput;
}

template <typename T>
void SelfAttentionLayer<T>::reset() {
  frameHistory.setToZero();
  frameCount = 0;
}

template <typename T>
int SelfAttentionLayer<T>::measureLatency(int rate) {
  return checkedLatency(static_cast<std::int64_t>(BaseLayer<T>::measureLatency(rate)) + lookahead);
}

template <typename T>
std::int64_t SelfAttentionLayer<T>::boundStateElements(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  const bool byColumn = in.columns > 1 && in.columns < kMatrixColumns && in.features > in.columns;
  // The ring and the filtered slice, then the slices in column order.
  const std::int64_t slices = (hasFilter() ? std::int64_t{timeWeights.shape[0]} + 1 : 0) + (byColumn ? 2 : 0);
  return DimsBound{slices, in.features, in.columns}.elements();
}

template <typename T>
SliceFlow SelfAttentionLayer<T>::boundFlow(const SliceFlow& input) const {
  return heldBack(input, lookahead);
}

template <typename T>
LayerWork SelfAttentionLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  if (in.slices == 0) return {};
  const std::int64_t n = in.features * in.columns;
  const double f = static_cast<double>(in.features), c = static_cast<double>(in.columns);
  // The bias and the column weights are read once a slice.
  Work work = elementWise(n, 1.0) + Work{0.0, c * c, 0.0, 0.0};
  if (hasFilter()) {
    // The slice into the ring, then one multiply-add per tap and value, in
    // lanes across the columns (or across whole rows, for few columns).
    const std::int64_t taps = timeWeights.shape[0];
    const bool pattern = in.columns > 0 && in.columns < 16 && 16 % in.columns == 0 && taps <= 32;
    work += elementWise(n, 1.0);
    // Each vector's taps are a chain of dependent steps, and few columns
    // leave a row a vector of its own.
    work.multiplyAdds +=
        static_cast<double>(taps) *
        (pattern ? 4.0 * inLanes(n) : f * inLanes(in.columns) * (in.columns <= 16 ? 6.0 : 1.0));
    work.values += static_cast<double>(taps * n);
    work.calls += 1.0;
  }
  if (in.columns >= kMatrixColumns) {
    work.multiplyAdds += f * c * inLanes(in.columns);
    work.calls += 1.0;
  } else if (in.features <= in.columns) {
    work.multiplyAdds += f * c * inLanes(in.columns);
    work.calls += f * c;
  } else {
    // The slice turned to column order and back, one step per column pair.
    work.values += 6.0 * static_cast<double>(n);
    work.multiplyAdds += c * c * inLanes(in.features);
    work.calls += c * c;
  }
  return {work, {}};
}

template class SelfAttentionLayer<float>;
ORVAN_REGISTER_LAYER(SelfAttentionLayer<float>, LayerType::selfAttention);

}  // namespace orvan
