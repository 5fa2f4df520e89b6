/*
 * Public entry points of the kernel library. Each one checks its lengths and pointers first: it
 * returns Status::ok when there is no work and Status::nullPointer when a needed array is missing.
 * Only then does it call the matching raw kernel through activeKernels(), so raw kernels only ever
 * see positive counts and non-null arrays. Complex arrays are reinterpreted as interleaved float
 * pairs; complex add and subtract reuse the real kernels over twice as many floats. move,
 * pickStrided, statusText and the aligned allocator do their work here without the table. The
 * table pointer is loaded on every call, so a table installed later takes effect on the next call.
 */
#include "platform/Kernels.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/KernelTable.h"

namespace orvan::platform {

const char* statusText(Status status) noexcept {
  switch (status) {
    case Status::ok:
      return "No error";
    case Status::nullPointer:
      return "Null pointer error";
    case Status::sizeError:
      return "Size error";
    case Status::badArgument:
      return "Bad argument";
  }
  // A Status value outside the four named ones, such as one made by a cast, falls out of the
  // switch and gets this text.
  return "Unknown status";
}

void* allocateAligned(std::size_t bytes) {
  // aligned_alloc wants a size that is a multiple of the alignment; a size
  // that rounding would wrap around cannot be had.
  if (bytes > SIZE_MAX - 63) throw std::bad_alloc();
  // Rounds up to the next multiple of 64, as aligned_alloc requires: 1 becomes 64, 64 stays 64 and
  // 65 becomes 128. The check above keeps bytes + 63 from wrapping.
  const std::size_t rounded = (bytes + 63) & ~std::size_t{63};
  // Only bytes == 0 rounds to 0. It is asked for as 64 bytes so that aligned_alloc's
  // implementation-defined handling of size zero cannot return null and throw here.
  void* block = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// std::free is the release that matches aligned_alloc, and freeing a null pointer does nothing.
void freeAligned(void* block) noexcept { std::free(block); }

namespace {

template <typename... P>
bool anyNull(const P*... pointers) {
  // A fold over ||: true as soon as any argument is null, evaluated left to right. With no
  // arguments it is false.
  return ((pointers == nullptr) || ...);
}

// The common length and pointer checks: nothing to do for n <= 0, and a null
// array is an error only when there is something to do.
#define ORVAN_GUARD(...)         \
  if (n <= 0) return Status::ok; \
  if (anyNull(__VA_ARGS__)) return Status::nullPointer;

// std::complex<float> is laid out as float[2], and the standard allows reading
// it through a float pointer.
inline float* asFloats(cfloat* p) { return reinterpret_cast<float*>(p); }
inline const float* asFloats(const cfloat* p) { return reinterpret_cast<const float*>(p); }

}  // namespace

// The byte count is signed 64-bit, so a negative count is a no-op rather than a huge size. memmove
// is what lets src and dst overlap partially.
Status move(const void* src, void* dst, std::int64_t bytes) {
  if (bytes <= 0) return Status::ok;
  if (src == nullptr || dst == nullptr) return Status::nullPointer;
  std::memmove(dst, src, static_cast<std::size_t>(bytes));
  return Status::ok;
}

Status set(float value, float* dst, int n) {
  ORVAN_GUARD(dst)
  activeKernels().set(value, dst, n);
  return Status::ok;
}

// The value is split into its parts, and n goes to the kernel unchanged as a count of complex
// values.
Status set(cfloat value, cfloat* dst, int n) {
  ORVAN_GUARD(dst)
  activeKernels().setComplex(value.real(), value.imag(), asFloats(dst), n);
  return Status::ok;
}

// Both setToZero overloads go through set, so they inherit its length and null checks.
Status setToZero(float* dst, int n) { return set(0.0f, dst, n); }
Status setToZero(cfloat* dst, int n) { return set(cfloat(0.0f, 0.0f), dst, n); }

Status add(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  activeKernels().add(a, b, dst, n);
  return Status::ok;
}

Status subtract(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  activeKernels().subtract(a, b, dst, n);
  return Status::ok;
}

Status multiply(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  activeKernels().multiply(a, b, dst, n);
  return Status::ok;
}

Status divide(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  activeKernels().divide(a, b, dst, n);
  return Status::ok;
}

Status constantAdd(const float* src, float c, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().constantAdd(src, c, dst, n);
  return Status::ok;
}

Status constantMultiply(const float* src, float c, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().constantMultiply(src, c, dst, n);
  return Status::ok;
}

Status constantMultiplyAndAdd(const float* src, float c, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().constantMultiplyAndAdd(src, c, dst, n);
  return Status::ok;
}

Status multiplyAdd(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  activeKernels().multiplyAdd(a, b, dst, n);
  return Status::ok;
}

Status matrixMultiplyAdd(const float* x, std::ptrdiff_t xStride, const float* w, int rows, int columns,
                         float* dst, std::ptrdiff_t dstStride, int count) {
  // The strides are not checked; they reach the raw kernel as given.
  if (count <= 0 || rows <= 0 || columns <= 0) return Status::ok;
  if (anyNull(x, w, dst)) return Status::nullPointer;
  activeKernels().matrixMultiplyAdd(x, xStride, w, rows, columns, dst, dstStride, count);
  return Status::ok;
}

Status matrixMultiplyAddSegments(const float* const* x, int segments, std::ptrdiff_t xStride, int rows,
                                 const float* w, int columns, const float* start, float* dst,
                                 std::ptrdiff_t dstStride, int count) {
  if (count <= 0 || columns <= 0) return Status::ok;
  // If either segments or rows is non-positive, there are no terms, so both are forced to 0 and
  // the raw kernel sees one consistent empty case. For example, segments = 3 and rows = 0 become 0
  // and 0, and x and w may then be null.
  if (segments <= 0 || rows <= 0) segments = rows = 0;
  // dst is always required, because each value is still written from start (or from itself) even
  // with no terms. x and w are required only when there are terms. start is never checked, since
  // null selects dst as the starting value.
  if (anyNull(dst) || (segments > 0 && anyNull(x, w))) return Status::nullPointer;
  // The kernel dereferences every segment's row pointer, so each one is checked before anything is
  // written.
  for (int s = 0; s < segments; ++s)
    if (x[s] == nullptr) return Status::nullPointer;
  activeKernels().matrixMultiplyAddSegments(x, segments, xStride, rows, w, columns, start, dst, dstStride,
                                            count);
  return Status::ok;
}

Status addMatrixProducts(const float* x, std::ptrdiff_t xStride, const float* w, int rows, int columns,
                         float* dst, std::ptrdiff_t dstStride, int count) {
  if (count <= 0 || rows <= 0 || columns <= 0) return Status::ok;
  if (anyNull(x, w, dst)) return Status::nullPointer;
  activeKernels().addMatrixProducts(x, xStride, w, rows, columns, dst, dstStride, count);
  return Status::ok;
}

Status addRow(const float* src, const float* row, float* dst, int columns, int count) {
  if (count <= 0 || columns <= 0) return Status::ok;
  if (anyNull(src, row, dst)) return Status::nullPointer;
  activeKernels().addRow(src, row, dst, columns, count);
  return Status::ok;
}

Status sumsOfSquares(const float* src, int columns, int rows, double* sums) {
  if (rows <= 0) return Status::ok;
  if (anyNull(sums)) return Status::nullPointer;
  // With rows to report but no columns, each row is empty and its sum is 0. These zeros are
  // written here without the kernel, and src may be null. For example, rows = 2 and columns = 0
  // give sums = {0, 0}.
  if (columns <= 0) {
    for (int r = 0; r < rows; ++r) sums[r] = 0.0;
    return Status::ok;
  }
  if (anyNull(src)) return Status::nullPointer;
  activeKernels().sumsOfSquares(src, columns, rows, sums);
  return Status::ok;
}

Status scaleRows(const float* src, const float* scales, const float* weights, const float* bias, float* dst,
                 int columns, int rows) {
  if (rows <= 0 || columns <= 0) return Status::ok;
  // scales and bias are left unchecked because null means their step is skipped.
  if (anyNull(src, weights, dst)) return Status::nullPointer;
  activeKernels().scaleRows(src, scales, weights, bias, dst, columns, rows);
  return Status::ok;
}

Status multiplyAddRows(const float* a, int rows, const float* b, int columns, float* dst, int count) {
  if (count <= 0 || rows <= 0 || columns <= 0) return Status::ok;
  if (anyNull(a, b, dst)) return Status::nullPointer;
  activeKernels().multiplyAddRows(a, rows, b, columns, dst, count);
  return Status::ok;
}

Status weightedRowSums(const float* src, int columns, const int* starts, const int* lengths,
                       const float* const* weights, int count, float* dst) {
  if (count <= 0 || columns <= 0) return Status::ok;
  if (anyNull(src, starts, lengths, weights, dst)) return Status::nullPointer;
  // Every row is checked before the kernel runs, so a failing call writes nothing to dst. The
  // first bad row decides the status, and within one row a short length is reported before a null
  // weight list.
  for (int r = 0; r < count; ++r) {
    if (lengths[r] < 1) return Status::sizeError;
    if (weights[r] == nullptr) return Status::nullPointer;
  }
  activeKernels().weightedRowSums(src, columns, starts, lengths, weights, count, dst);
  return Status::ok;
}

Status copyRows(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int columns,
                int rows) {
  if (rows <= 0 || columns <= 0) return Status::ok;
  if (anyNull(src, dst)) return Status::nullPointer;
  activeKernels().copyRows(src, srcStride, dst, dstStride, columns, rows);
  return Status::ok;
}

Status tapSums(const float* const* x, const float* w, int taps, int columns, int rows, float* dst) {
  if (rows <= 0 || columns <= 0) return Status::ok;
  // A negative tap count is treated as no taps. dst is then still required, because the kernel
  // fills it with zeros.
  if (taps < 0) taps = 0;
  if (anyNull(dst) || (taps > 0 && anyNull(x, w))) return Status::nullPointer;
  for (int k = 0; k < taps; ++k)
    if (x[k] == nullptr) return Status::nullPointer;
  activeKernels().tapSums(x, w, taps, columns, rows, dst);
  return Status::ok;
}

Status elu(const float* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().elu(src, dst, n);
  return Status::ok;
}

Status sigmoid(const float* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().sigmoid(src, dst, n);
  return Status::ok;
}

Status thresholdBelow(const float* src, float* dst, float level, float value, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().thresholdBelow(src, dst, level, value, n);
  return Status::ok;
}

Status thresholdAbove(const float* src, float* dst, float level, float value, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().thresholdAbove(src, dst, level, value, n);
  return Status::ok;
}

Status clamp(const float* src, float* dst, float low, float high, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().clamp(src, dst, low, high, n);
  return Status::ok;
}

Status exp(const float* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().exp(src, dst, n);
  return Status::ok;
}

Status ln(const float* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().ln(src, dst, n);
  return Status::ok;
}

Status cos(const float* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().cos(src, dst, n);
  return Status::ok;
}

Status powConstant(const float* src, float p, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().powConstant(src, p, dst, n);
  return Status::ok;
}

Status normL2(const float* src, int n, float* result) {
  // result is checked before n, so a null result is an error even for empty input.
  if (result == nullptr) return Status::nullPointer;
  if (n <= 0) {
    *result = 0.0f;
    return Status::ok;
  }
  if (anyNull(src)) return Status::nullPointer;
  *result = static_cast<float>(std::sqrt(activeKernels().sumOfSquares(src, n)));
  return Status::ok;
}

Status dotProduct(const float* a, const float* b, int n, float* result) {
  // Same order as normL2: a null result is an error for any n, and an empty input yields 0.
  if (result == nullptr) return Status::nullPointer;
  if (n <= 0) {
    *result = 0.0f;
    return Status::ok;
  }
  if (anyNull(a, b)) return Status::nullPointer;
  *result = activeKernels().dotProduct(a, b, n);
  return Status::ok;
}

Status dotProduct(const double* a, const double* b, int n, double* result) {
  if (result == nullptr) return Status::nullPointer;
  if (n <= 0) {
    *result = 0.0;
    return Status::ok;
  }
  if (anyNull(a, b)) return Status::nullPointer;
  *result = activeKernels().dotProductDouble(a, b, n);
  return Status::ok;
}

Status convert(const float* src, double* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().widen(src, dst, n);
  return Status::ok;
}

Status convert(const double* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().narrow(src, dst, n);
  return Status::ok;
}

Status pickStrided(const float* src, float* dst, int n, int stride) {
  ORVAN_GUARD(src, dst)
  if (stride < 1) return Status::badArgument;
  // The index is formed in 64 bits, so i * stride cannot overflow int. For example, i = 100000 and
  // stride = 50000 give 5000000000.
  for (int i = 0; i < n; ++i) dst[i] = src[static_cast<std::int64_t>(i) * stride];
  return Status::ok;
}

// Complex sums are element-wise sums of the interleaved parts.
Status add(const cfloat* a, const cfloat* b, cfloat* dst, int n) {
  // Widening n to ptrdiff_t before doubling keeps 2 * n from overflowing int when n is above about
  // 1.07e9.
  ORVAN_GUARD(a, b, dst)
  activeKernels().add(asFloats(a), asFloats(b), asFloats(dst), 2 * static_cast<std::ptrdiff_t>(n));
  return Status::ok;
}

Status subtract(const cfloat* a, const cfloat* b, cfloat* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  activeKernels().subtract(asFloats(a), asFloats(b), asFloats(dst), 2 * static_cast<std::ptrdiff_t>(n));
  return Status::ok;
}

Status multiply(const cfloat* a, const cfloat* b, cfloat* dst, int n) {
  // A complex product mixes the real and imaginary parts, so it needs its own kernel rather than
  // the real multiply. Here n counts complex values.
  ORVAN_GUARD(a, b, dst)
  activeKernels().multiplyComplex(asFloats(a), asFloats(b), asFloats(dst), n);
  return Status::ok;
}

Status constantMultiply(const cfloat* src, cfloat c, cfloat* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().multiplyComplexConstant(asFloats(src), c.real(), c.imag(), asFloats(dst), n);
  return Status::ok;
}

Status magnitude(const cfloat* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().magnitude(asFloats(src), dst, n);
  return Status::ok;
}

Status phase(const cfloat* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().phase(asFloats(src), dst, n);
  return Status::ok;
}

Status polarToCartesian(const float* magnitude, const float* phase, cfloat* dst, int n) {
  ORVAN_GUARD(magnitude, phase, dst)
  activeKernels().polarToCartesian(magnitude, phase, asFloats(dst), n);
  return Status::ok;
}

Status polarRoundTrip(const cfloat* src, cfloat* dst, int n) {
  ORVAN_GUARD(src, dst)
  activeKernels().polarRoundTrip(asFloats(src), asFloats(dst), n);
  return Status::ok;
}

Status addAndConstantMultiplyAndAdd(const cfloat* src, cfloat* sum, cfloat c, cfloat* mix, int n) {
  // All three arrays are required: src is read, and both sum and mix are read and then written.
  ORVAN_GUARD(src, sum, mix)
  activeKernels().addAndConstantMultiplyAndAdd(asFloats(src), asFloats(sum), c.real(), c.imag(),
                                               asFloats(mix), n);
  return Status::ok;
}

#undef ORVAN_GUARD

}  // namespace orvan::platform
