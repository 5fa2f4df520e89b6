// The portable code path: plain loops in the order the kernels document, compiled
// for baseline x86-64. It is the reference the vector paths are tested against.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/KernelTable.h"

namespace orvan::platform {
namespace {

// Fills n floats; an n of zero or below writes nothing.
void set(float value, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = value;
}

// dst receives n interleaved (re, im) pairs, so 2n floats are written; for n = 3 the layout is re
// im re im re im.
void setComplex(float re, float im, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    dst[2 * i] = re;
    dst[2 * i + 1] = im;
  }
}

void add(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}

void subtract(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = a[i] - b[i];
}

void multiply(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}

void divide(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = a[i] / b[i];
}

void constantAdd(const float* src, float c, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = src[i] + c;
}

void constantMultiply(const float* src, float c, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = src[i] * c;
}

// Accumulates into dst: src[i] c is added to the value already there. matrixMultiplyAdd,
// matrixMultiplyAddSegments and addMatrixProducts build their sums from this, one row of weights
// at a time.
void constantMultiplyAndAdd(const float* src, float c, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = dst[i] + src[i] * c;
}

void multiplyAdd(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = dst[i] + a[i] * b[i];
}

// Each of the count rows of dst (dstStride apart) gets row j of w (rows x columns, packed) times
// xi[j] added, for j = 0, 1, ... in turn. For rows = 2 and columns = 3 that is d[c] += xi[0] w[c],
// then d[c] += xi[1] w[3 + c]. dst is not cleared first.
void matrixMultiplyAdd(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                       std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t count) {
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const float* xi = x + i * xStride;
    float* d = dst + i * dstStride;
    for (std::ptrdiff_t j = 0; j < rows; ++j) constantMultiplyAndAdd(w + j * columns, xi[j], d, columns);
  }
}

// A NaN source compares false and is copied through. Each value is read before its slot is
// written, so dst may equal src.
void thresholdBelow(const float* src, float* dst, float level, float value, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = src[i] < level ? value : src[i];
}

void thresholdAbove(const float* src, float* dst, float level, float value, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = src[i] > level ? value : src[i];
}

// low is tested first, so with low > high a value below low becomes low: low = 2, high = 1 turns
// 1.5 into 2. A NaN fails both tests and passes through.
void clamp(const float* src, float* dst, float low, float high, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float x = src[i];
    dst[i] = x < low ? low : (x > high ? high : x);
  }
}

void exp(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = std::exp(src[i]);
}

// The C library's logf normalises a subnormal argument by multiplying it, which
// the denormals-are-zero mode turns into a multiplication by 0. Its bit pattern
// read as an integer is the value times 2^149, and converting that integer is
// exact whatever the mode, so subnormals get their true logarithm either way.
float lnOf(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // The unsigned wrap makes this true just for bits 1 to 0x007fffff, the positive subnormals. +0
  // wraps to 0xffffffff, and any negative value has bit 31 set. For bits = 1 the result is 0 - 149
  // ln2, about -103.28.
  if (bits - 1u < 0x007fffffu) {
    const double ln2 = 0.693147180559945309417232121458;
    return static_cast<float>(std::log(static_cast<double>(bits)) - 149.0 * ln2);
  }
  // Zeros, negatives, normals, infinities and NaN take the float std::log overload.
  return std::log(x);
}

void ln(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = lnOf(src[i]);
}

void cos(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = std::cos(src[i]);
}

// atan2f and powf read a subnormal argument through float arithmetic, which
// the denormals-are-zero mode turns into nonsense (atan2f of two subnormals
// gives NaN, powf a wrong power). Such arguments go to the double functions
// instead, as the values their bits stand for.
bool isSubnormal(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // Clearing the sign bit first makes this hold for subnormals of either sign, and the same wrap
  // leaves out both zeros.
  return (bits & 0x7fffffffu) - 1u < 0x007fffffu;
}

double trueValue(float x) {
  if (!isSubnormal(x)) return x;
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // The 23 mantissa bits times 2^-149 are exact in double; bits 0x80000003 give -3 · 2^-149.
  const double magnitude = static_cast<double>(bits & 0x007fffffu) * 0x1p-149;
  return (bits >> 31) ? -magnitude : magnitude;
}

float powerOf(float x, float p) {
  // Only when an operand is subnormal does the power run in double, rounded once to float;
  // otherwise the float std::pow overload is used.
  if (isSubnormal(x) || isSubnormal(p)) return static_cast<float>(std::pow(trueValue(x), trueValue(p)));
  return std::pow(x, p);
}

void powConstant(const float* src, float p, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = powerOf(src[i], p);
}

double sumOfSquares(const float* src, std::ptrdiff_t n) {
  double sum = 0.0;
  // Each product of two floats widened to double is exact, since 24-bit significands give at most
  // 48 bits, so only the additions round.
  for (std::ptrdiff_t i = 0; i < n; ++i) sum += static_cast<double>(src[i]) * src[i];
  return sum;
}

float dotProduct(const float* a, const float* b, std::ptrdiff_t n) {
  float sum = 0.0f;
  // A single float accumulator, added left to right, so the sum rounds to float at every step.
  for (std::ptrdiff_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double dotProductDouble(const double* a, const double* b, std::ptrdiff_t n) {
  double sum = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void widen(const float* src, double* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = src[i];
}

void narrow(const double* src, float* dst, std::ptrdiff_t n) {
  // Values beyond the float range round to infinity.
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

// The plain product, without the C99 Annex G NaN recovery of operator*.
void multiplyComplex(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  // Both inputs and dst hold n interleaved complex values (2n floats). For example, (1 + 2i)(3 +
  // 4i) gives (3 - 8, 4 + 6) = (-5, 10).
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
    dst[2 * i] = ar * br - ai * bi;
    dst[2 * i + 1] = ar * bi + ai * br;
  }
}

void multiplyComplexConstant(const float* src, float re, float im, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float sr = src[2 * i], si = src[2 * i + 1];
    dst[2 * i] = sr * re - si * im;
    dst[2 * i + 1] = sr * im + si * re;
  }
}

// add and multiplyComplexConstant then add, value by value.
void addAndConstantMultiplyAndAdd(const float* src, float* sum, float re, float im, float* mix,
                                  std::ptrdiff_t n) {
  // src is read once per value. sum gets it added, and mix gets its product with re + i im added,
  // the product rounded to float before the addition.
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float sr = src[2 * i], si = src[2 * i + 1];
    sum[2 * i] = sum[2 * i] + sr;
    sum[2 * i + 1] = sum[2 * i + 1] + si;
    const float pr = sr * re - si * im, pi = sr * im + si * re;
    mix[2 * i] = mix[2 * i] + pr;
    mix[2 * i + 1] = mix[2 * i + 1] + pi;
  }
}

// sqrt(re^2 + im^2) in double, where neither square can overflow or lose bits,
// rounded once more to float; an infinite part gives +inf even beside a NaN.
float magnitudeOf(float reF, float imF) {
  const double re = reF, im = imF;
  // The infinity test comes first because sqrt of a sum holding a NaN would be NaN, so (inf, NaN)
  // gives +inf. Squares of floats up to 3.4e38 are about 1.2e77, far inside the double range.
  return (std::isinf(re) || std::isinf(im)) ? INFINITY : static_cast<float>(std::sqrt(re * re + im * im));
}

float phaseOf(float re, float im) {
  // Arguments go to atan2 as (im, re), so the phase of (0, 1) is pi/2.
  return (isSubnormal(re) || isSubnormal(im)) ? static_cast<float>(std::atan2(trueValue(im), trueValue(re)))
                                              : std::atan2(im, re);
}

void magnitude(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = magnitudeOf(src[2 * i], src[2 * i + 1]);
}

void phase(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = phaseOf(src[2 * i], src[2 * i + 1]);
}

void polarToCartesian(const float* magnitude, const float* phase, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    dst[2 * i] = magnitude[i] * std::cos(phase[i]);
    dst[2 * i + 1] = magnitude[i] * std::sin(phase[i]);
  }
}

// Uses the same helpers as magnitude and phase, then the float cos and sin of polarToCartesian.
// Each value therefore matches running the three kernels in turn, without arrays in between.
void polarRoundTrip(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float m = magnitudeOf(src[2 * i], src[2 * i + 1]);
    const float theta = phaseOf(src[2 * i], src[2 * i + 1]);
    dst[2 * i] = m * std::cos(theta);
    dst[2 * i + 1] = m * std::sin(theta);
  }
}

// x holds one pointer per segment, and w holds segments packed blocks of rows x columns weights,
// block s used with x[s]. A non-null start overwrites each dst row before any term is added; a
// null start adds onto what dst already holds. Terms go segment by segment, then j ascending.
void matrixMultiplyAddSegments(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xStride,
                               std::ptrdiff_t rows, const float* w, std::ptrdiff_t columns,
                               const float* start, float* dst, std::ptrdiff_t dstStride,
                               std::ptrdiff_t count) {
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    float* d = dst + i * dstStride;
    if (start != nullptr) std::memcpy(d, start, static_cast<std::size_t>(columns) * sizeof(float));
    for (std::ptrdiff_t s = 0; s < segments; ++s) {
      const float* xi = x[s] + i * xStride;
      const float* ws = w + s * rows * columns;
      for (std::ptrdiff_t j = 0; j < rows; ++j) constantMultiplyAndAdd(ws + j * columns, xi[j], d, columns);
    }
  }
}

// One row of products at a time into a scratch row, which is then added.
void addMatrixProducts(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                       std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t count) {
  // Columns go in passes of at most 256; columns = 600 gives passes of 256, 256 and 88.
  constexpr std::ptrdiff_t kChunk = 256;  // columns per pass, so the scratch row stays on the stack
  float sums[kChunk];
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    for (std::ptrdiff_t c0 = 0; c0 < columns; c0 += kChunk) {
      const std::ptrdiff_t n = std::min(kChunk, columns - c0);
      set(0.0f, sums, n);
      for (std::ptrdiff_t j = 0; j < rows; ++j)
        constantMultiplyAndAdd(w + j * columns + c0, x[i * xStride + j], sums, n);
      add(dst + i * dstStride + c0, sums, dst + i * dstStride + c0, n);
    }
  }
}

// src and dst are count packed rows of columns floats; the same row is added to each.
void addRow(const float* src, const float* row, float* dst, std::ptrdiff_t columns, std::ptrdiff_t count) {
  for (std::ptrdiff_t i = 0; i < count; ++i) add(src + i * columns, row, dst + i * columns, columns);
}

// For x > 0 the exponent is 0, so t is 0 and the result is x. For x < 0 the result is 0 + (e^x -
// 1), so x = -1 gives about -0.632. A NaN comes out NaN through exp.
void elu(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float x = src[i];
    const float t = std::exp(x > 0.0f ? 0.0f : x) + -1.0f;
    dst[i] = (x < 0.0f ? 0.0f : x) + t;
  }
}

void sigmoid(const float* src, float* dst, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float x = src[i];
    // Clamping to [-10, 10] keeps e^x finite. s / (s + 1) equals 1 / (1 + e^-x), so any x of 10 or
    // above gives about 0.9999546. A NaN fails both tests and comes out NaN.
    const float s = std::exp(x < -10.0f ? -10.0f : (x > 10.0f ? 10.0f : x));
    dst[i] = s / (s + 1.0f);
  }
}

void sumsOfSquares(const float* src, std::ptrdiff_t columns, std::ptrdiff_t rows, double* sums) {
  for (std::ptrdiff_t i = 0; i < rows; ++i) sums[i] = sumOfSquares(src + i * columns, columns);
}

// Each row is scaled by its own scales[r], then multiplied by weights and offset by bias column by
// column, every step rounded to float. A null scales or bias leaves its step out, while weights is
// always read.
void scaleRows(const float* src, const float* scales, const float* weights, const float* bias, float* dst,
               std::ptrdiff_t columns, std::ptrdiff_t rows) {
  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    const float* x = src + r * columns;
    float* y = dst + r * columns;
    if (scales != nullptr) {
      constantMultiply(x, scales[r], y, columns);
      multiply(y, weights, y, columns);
    } else {
      multiply(x, weights, y, columns);
    }
    if (bias != nullptr) add(y, bias, y, columns);
  }
}

// a is one rows x columns block shared by all count outputs, and b holds count such blocks. dst
// row i gets a[j][c] b[i][j][c] added for j ascending, on top of what it holds.
void multiplyAddRows(const float* a, std::ptrdiff_t rows, const float* b, std::ptrdiff_t columns, float* dst,
                     std::ptrdiff_t count) {
  for (std::ptrdiff_t i = 0; i < count; ++i)
    for (std::ptrdiff_t j = 0; j < rows; ++j)
      multiplyAdd(a + j * columns, b + (i * rows + j) * columns, dst + i * columns, columns);
}

// Row r of dst is overwritten by the lengths[r] src rows from starts[r] on, weighted by
// weights[r][0], [1], and so on. The first row and first weight are read even when lengths[r] is
// below 1.
void weightedRowSums(const float* src, std::ptrdiff_t columns, const int* starts, const int* lengths,
                     const float* const* weights, std::ptrdiff_t count, float* dst) {
  for (std::ptrdiff_t r = 0; r < count; ++r) {
    const float* rows = src + static_cast<std::ptrdiff_t>(starts[r]) * columns;
    float* out = dst + r * columns;
    constantMultiply(rows, weights[r][0], out, columns);
    for (std::ptrdiff_t k = 1; k < lengths[r]; ++k)
      constantMultiplyAndAdd(rows + k * columns, weights[r][k], out, columns);
  }
}

// Rows are copied with memcpy, so a source row and its destination row must not overlap.
void copyRows(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
              std::ptrdiff_t columns, std::ptrdiff_t rows) {
  for (std::ptrdiff_t r = 0; r < rows; ++r)
    std::memcpy(dst + r * dstStride, src + r * srcStride, static_cast<std::size_t>(columns) * sizeof(float));
}

// Tap by tap over all rows, so that narrow rows (one column, a mono frame)
// still run in long loops; every value takes the taps in ascending k.
void tapSums(const float* const* x, const float* w, std::ptrdiff_t taps, std::ptrdiff_t columns,
             std::ptrdiff_t rows, float* dst) {
  set(0.0f, dst, rows * columns);
  // dst is cleared just before this loop, so each value starts from +0 and takes taps k = 0, 1,
  // ... in order. x[k] points to tap k's rows x columns values, and row k of w holds that tap's
  // per-column weights.
  for (std::ptrdiff_t k = 0; k < taps; ++k) {
    const float* wk = w + k * columns;
    const float* xk = x[k];
    // With one column the rows are contiguous and each tap has one weight. One
    // constantMultiplyAndAdd over all rows then gives the same per-value sums as the row loop.
    if (columns == 1) {
      constantMultiplyAndAdd(xk, wk[0], dst, rows);
      continue;
    }
    for (std::ptrdiff_t r = 0; r < rows; ++r) multiplyAdd(wk, xk + r * columns, dst + r * columns, columns);
  }
}

}  // namespace

// Positional aggregate initialisation: the entries must follow KernelTable's field order, the same
// order makeKernelTable uses for the vector variants.
const KernelTable portableKernelTable = {
    Variant::portable,
    set,
    setComplex,
    add,
    subtract,
    multiply,
    divide,
    constantAdd,
    constantMultiply,
    constantMultiplyAndAdd,
    multiplyAdd,
    matrixMultiplyAdd,
    thresholdBelow,
    thresholdAbove,
    clamp,
    exp,
    ln,
    cos,
    powConstant,
    sumOfSquares,
    dotProduct,
    dotProductDouble,
    widen,
    narrow,
    multiplyComplex,
    multiplyComplexConstant,
    magnitude,
    phase,
    polarToCartesian,
    matrixMultiplyAddSegments,
    addMatrixProducts,
    addRow,
    elu,
    sigmoid,
    sumsOfSquares,
    scaleRows,
    multiplyAddRows,
    weightedRowSums,
    copyRows,
    tapSums,
    polarRoundTrip,
    addAndConstantMultiplyAndAdd,
};

}  // namespace orvan::platform
