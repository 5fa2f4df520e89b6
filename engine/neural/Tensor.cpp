/*
 * Builds float tensors and reads them from model files. Buffers are TensorData blocks from
 * BlockRecycler, held through shared owners that makeBuffer gets from RecyclingAllocator;
 * ensureUnique gives a writer that shares a buffer a full private copy. countDims validates every
 * shape before a buffer is sized. The stream constructor checks a record's data against the bytes
 * left, then reads float32 values directly or float16 values through halfToFloat.
 */
#include "neural/Tensor.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "DspCore/BlockRecycler.h"
#include "DspCore/RecyclingAllocator.h"
#include "DspCore/SoleOwner.h"
#include "DspCore/vo.h"
#include "neural/StrictInputStream.h"
#include "platform/Kernels.h"

namespace orvan {

namespace {

// IEEE half precision to float. The exponent field 31 is not special: it reads
// as 2^16 * (1 + m / 1024), so stored infinities and NaNs come out finite.
float halfToFloat(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h >> 15) << 31;
  const std::uint32_t exponent = (h >> 10) & 0x1f;
  const std::uint32_t fraction = h & 0x3ff;
  if (exponent == 0) {
    // Subnormal: fraction * 2^-24, so fraction 1 gives 2^-24 and 1023 gives 1023 * 2^-24.
    const float magnitude = std::ldexp(static_cast<float>(fraction), -24);  // exact
    return sign ? -magnitude : magnitude;
  }
  // Rebias the exponent from 15 to 127 (add 112) and widen the 10-bit fraction to 23 bits; 0x3C00
  // has exponent 15, which becomes 127, giving 1.0f.
  const std::uint32_t bits = sign | ((exponent + 112) << 23) | (fraction << 13);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Product of rank dims; see Tensor::countElements.
template <typename T>
int countDims(const int* dims, std::size_t rank) {
  if (rank == 0) return 0;
  // For float this is 536870911 elements, the most a 2^31 - 1 byte buffer holds.
  constexpr std::int64_t kMaxElements = INT32_MAX / static_cast<std::int64_t>(sizeof(T));
  for (std::size_t i = 0; i < rank; ++i) {
    if (dims[i] < 0) throw std::length_error("Tensor dims must not be negative");
    // A zero dim ends the check before any product, so the other dims may be of any size.
    if (dims[i] == 0) return 0;
  }
  std::int64_t count = 1;
  for (std::size_t i = 0; i < rank; ++i) {
    count *= dims[i];
    // Checked after each step: count is at most kMaxElements and each dim is below 2^31, so the
    // int64 product never wraps.
    if (count > kMaxElements) throw std::length_error("Tensor is too large");
  }
  return static_cast<int>(count);
}

}  // namespace

template <typename T>
TensorData<T>::TensorData(int size) : capacity(size < 0 ? 0 : size) {
  // A negative size gives an empty buffer.
  values = static_cast<T*>(BlockRecycler::allocate(static_cast<std::size_t>(capacity) * sizeof(T)));
}

template <typename T>
TensorData<T>::TensorData(const TensorData& other) : TensorData(other.capacity) {
  try {
    vo::copy(other.values, values, capacity);
  } catch (...) {
    BlockRecycler::release(values);
    throw;
  }
}

template <typename T>
TensorData<T>::~TensorData() {
  BlockRecycler::release(values);
}

namespace {
template <typename T, typename... Args>
std::shared_ptr<TensorData<T>> makeBuffer(Args&&... args) {
  return std::allocate_shared<TensorData<T>>(RecyclingAllocator<TensorData<T>>(),
                                             std::forward<Args>(args)...);
}
}  // namespace

template <typename T>
int Tensor<T>::countElements(const std::vector<int>& shape) {
  return countDims<T>(shape.data(), shape.size());
}

template <typename T>
Tensor<T>::Tensor(const std::vector<int>& dims) : data(makeBuffer<T>(countElements(dims))), shape(dims) {}

template <typename T>
Tensor<T>::Tensor(const std::shared_ptr<InputStream>& stream, int version) {
  static_assert(std::is_same_v<T, float>, "model files hold float tensors");
  // Files before 0x1009 have no element type byte and hold float32.
  const int elementType = version >= 0x1009 ? readValue<std::uint8_t>(*stream) : 1;
  if (elementType != 0 && elementType != 1) throw std::runtime_error("Unknown tensor element type");
  const int rank = readValue<std::int8_t>(*stream);
  if (rank < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  std::vector<int> dims(static_cast<std::size_t>(rank));
  for (int& dim : dims) dim = readValue<std::int32_t>(*stream);
  const int count = countElements(dims);
  shape = std::move(dims);
  // Without elements the shape is kept and no buffer is made, so getValues stays null.
  if (count == 0) return;

  const int bytesPerValue = elementType == 1 ? 4 : 2;
  // With an unknown length bytesLeft is 0, so any record with data fails here; 1000 float16
  // values, for example, need 2000 bytes left.
  if (static_cast<std::int64_t>(count) * bytesPerValue > bytesLeft(*stream))
    throw std::runtime_error("Tensor data runs past the end of the model file");
  data = makeBuffer<T>(count);
  if (elementType == 1) {
    // count * 4 fits in an int because countElements capped count at INT32_MAX / 4.
    readBytes(*stream, data->values, count * 4);
  } else {
    std::vector<std::uint16_t> halves(static_cast<std::size_t>(count));
    readBytes(*stream, halves.data(), count * 2);
    for (int i = 0; i < count; ++i) data->values[i] = halfToFloat(halves[static_cast<std::size_t>(i)]);
  }
}

template <typename T>
int Tensor<T>::getElementCount() const {
  if (shape.empty()) return 0;
  // A shape with a 0 dim may have passed countElements with huge other dims
  // (a tensor record without data): multiplying those first would overflow.
  for (int dim : shape)
    if (dim == 0) return 0;
  std::int64_t count = 1;
  for (int dim : shape) count *= dim;
  return static_cast<int>(count);
}

template <typename T>
void Tensor<T>::ensureUnique() {
  if (data && !isSoleOwner(data)) data = makeBuffer<T>(*data);
}

template <typename T>
void Tensor<T>::ensureShape(const std::vector<int>& newShape) {
  // Counting first means a shape that throws leaves the old shape and buffer as they were.
  ensureCapacity(countElements(newShape));
  shape = newShape;
}

template <typename T>
void Tensor<T>::ensureShape(std::initializer_list<int> newShape) {
  ensureCapacity(countDims<T>(newShape.begin(), newShape.size()));
  shape.assign(newShape);
}

template <typename T>
void Tensor<T>::ensureCapacity(int count) {
  // A buffer that is too small is replaced, not grown, so its values are dropped; a shared buffer
  // that is large enough is kept until a writer detaches it.
  if (!data || data->capacity < count) data = makeBuffer<T>(count);
}

template <typename T>
void Tensor<T>::setToZero() {
  ensureUnique();
  const int count = getElementCount();
  if (count > 0 && data) vo::setToZero(data->values, count);
}

template <typename T>
void Tensor<T>::clear() {
  data.reset();
  shape.clear();
}

template class TensorData<float>;
template class Tensor<float>;

}  // namespace orvan
