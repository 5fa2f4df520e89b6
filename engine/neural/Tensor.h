#pragma once
// Tensor: an n-dimensional float array, row-major (the last dim varies
// fastest), over one shared, 64-byte aligned TensorData buffer. Copies share
// the buffer; every writer calls ensureUnique() first (directly, or through
// getWritableValues or setToZero), so a consumer that kept a copy never sees
// it change. ensureShape keeps a buffer that is large enough, so a layer that
// produces the same shape every frame allocates only once. Buffers and their
// shared owners come from BlockRecycler, so a fresh buffer of a recurring size
// (a detach while a consumer keeps the last result) reuses released memory
// instead of calling the heap allocator; ensureUnique still gives a writer
// that is not the sole owner a private copy, ordered after every read another
// owner made before letting go.
//
// Model tensors have rank 3: [time slices, features, columns]; element
// [s][r][c] of shape [d0, d1, d2] lies at (s * d1 + r) * d2 + c.
// A buffer holds at most 2^31 - 1 bytes; larger shapes, negative dims and
// products that overflow throw std::length_error; allocation failures throw
// std::bad_alloc. A tensor and every copy sharing its buffer are used by one
// thread at a time.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "DspCore/InputStream.h"

namespace orvan {

// The shared buffer. Only Tensor creates and owns it.
template <typename T>
class TensorData {
 public:
  // capacity values, uninitialised. Throws std::bad_alloc.
  explicit TensorData(int capacity);
  // A private copy of all capacity values of another buffer.
  explicit TensorData(const TensorData& other);
  TensorData& operator=(const TensorData&) = delete;
  ~TensorData();

  std::int32_t capacity;
  T* values = nullptr;
};

template <typename T>
class Tensor {
 public:
  // No buffer, no dims (element count 0).
  Tensor() = default;
  // A new buffer of exactly the element count of shape; values uninitialised.
  explicit Tensor(const std::vector<int>& shape);
  // Reads one tensor record of a model file of the given version: [element
  // type uint8 (version >= 0x1009): 1 float32, 0 float16] [rank int8]
  // [rank x int32 dims] [values, row-major, when the element count is > 0].
  // Throws on an unknown element type, a negative rank or dim, an element count
  // that overflows, or data that would run past the end of the stream (checked
  // before anything is allocated), and when the stream ends early.
  Tensor(const std::shared_ptr<InputStream>& stream, int version);

  // Product of the dims; 0 for no dims. Throws std::length_error for a negative
  // dim or a product beyond what a buffer of T can hold.
  static int countElements(const std::vector<int>& shape);

  int getElementCount() const;
  int getNumDims() const { return static_cast<int>(shape.size()); }
  int getCapacity() const { return data ? data->capacity : 0; }
  // Reads in place; never copies. Null without a buffer.
  const T* getValues() const { return data ? data->values : nullptr; }
  // Detaches a shared buffer, then returns the values for writing.
  T* getWritableValues() {
    ensureUnique();
    return data ? data->values : nullptr;
  }

  // Replaces a buffer shared with other owners by a private copy of all of it.
  void ensureUnique();
  // Takes shape; keeps the buffer (shared or not, values as they were) when it
  // holds the new element count, otherwise gets a new uninitialised one.
  void ensureShape(const std::vector<int>& newShape);
  // The same for dims given in braces, as layers reshape their results every
  // push: no temporary vector, so a kept shape and buffer take no heap memory.
  void ensureShape(std::initializer_list<int> newShape);
  // Detaches, then sets the first element-count values to 0.
  void setToZero();
  // No buffer and no dims, like a default tensor, but the dims' storage stays:
  // a kept tensor (a list node waiting for reuse) then takes another tensor's
  // dims without allocating.
  void clear();

  std::shared_ptr<TensorData<T>> data;
  std::vector<int> shape;

 private:
  // A new uninitialised buffer unless the current one holds count values.
  void ensureCapacity(int count);
};

extern template class TensorData<float>;
extern template class Tensor<float>;

}  // namespace orvan
