#pragma once
// The library's own vector library: element-wise kernels over float, double and
// complex float arrays. Every kernel does nothing and returns Status::ok for
// n <= 0; a null array with n > 0 returns Status::nullPointer and writes
// nothing. Destinations may alias a source exactly (in-place use); only move()
// accepts partial overlap. Any thread may call any kernel on disjoint
// destinations.
//
// The code path (portable, AVX2+FMA, AVX-512) is picked once at library load
// (see Dispatch.h). The vector paths fuse multiply and add (multiplyAdd,
// constantMultiplyAndAdd, complex products), sum reductions in vector lanes and
// compute the transcendental kernels (exp, ln, cos, powConstant, phase,
// polarToCartesian) their own way, so they differ from the portable path by
// rounding there; everything else gives the same bits on every path. With
// denormals-are-zero on, a kernel that passes a value through (thresholds,
// clamp) may return a subnormal input either as it is or as the zero it stands
// for.

#include <complex>
#include <cstddef>
#include <cstdint>

#include "platform/Status.h"

namespace orvan::platform {

using cfloat = std::complex<float>;

// --- memory -----------------------------------------------------------------
// 64-byte aligned storage; throws std::bad_alloc when none can be had.
void* allocateAligned(std::size_t bytes);
void freeAligned(void* block) noexcept;

// --- moving and filling -----------------------------------------------------
Status move(const void* src, void* dst, std::int64_t bytes);  // overlap-safe
Status set(float value, float* dst, int n);
Status set(cfloat value, cfloat* dst, int n);
Status setToZero(float* dst, int n);
Status setToZero(cfloat* dst, int n);

// --- real arithmetic --------------------------------------------------------
Status add(const float* a, const float* b, float* dst, int n);                // a + b
Status subtract(const float* a, const float* b, float* dst, int n);           // a - b
Status multiply(const float* a, const float* b, float* dst, int n);           // a * b
Status divide(const float* a, const float* b, float* dst, int n);             // a / b
Status constantAdd(const float* src, float c, float* dst, int n);             // src + c
Status constantMultiply(const float* src, float c, float* dst, int n);        // src * c
Status constantMultiplyAndAdd(const float* src, float c, float* dst, int n);  // dst + src * c
Status multiplyAdd(const float* a, const float* b, float* dst, int n);        // dst + a * b

// --- matrices ---------------------------------------------------------------
// dst[i][c] = dst[i][c] + x[i][j] * w[j][c] for j = 0, 1, ..., rows - 1 in
// turn, for every row i < count and column c < columns: every value takes its
// terms one at a time in that order, exactly as rows constantMultiplyAndAdd calls
// (one per j) would add them on the same code path. Row i of x starts at
// x + i * xStride, row i of dst at dst + i * dstStride; w is rows x columns,
// row-major. Nothing happens when count, rows or columns is 0 or less; dst
// must not overlap x or w.
Status matrixMultiplyAdd(const float* x, std::ptrdiff_t xStride, const float* w, int rows, int columns,
                         float* dst, std::ptrdiff_t dstStride, int count);
// The same over several stacked matrices: every value starts from start[c]
// (from dst[i][c] itself when start is null) and then takes, for s = 0, 1,
// ..., segments - 1 in turn, the terms x[s][i * xStride + j] * w[s][j][c]
// for j = 0, 1, ..., rows - 1, exactly as segments matrixMultiplyAdd calls,
// one per s, would add them on the same code path. w holds the segments'
// rows x columns matrices one after another. The sums of a block of rows stay
// in registers through all segments, which is what makes a convolution's
// time taps (one segment each) cheap. Nothing happens when count or columns
// is 0 or less; segments or rows of 0 or less add no terms.
Status matrixMultiplyAddSegments(const float* const* x, int segments, std::ptrdiff_t xStride, int rows,
                                 const float* w, int columns, const float* start, float* dst,
                                 std::ptrdiff_t dstStride, int count);
// For every row i < count in ascending order: the products
// p[c] = x[i][j] * w[j][c] summed from +0 over j = 0, 1, ..., rows - 1 (as
// rows constantMultiplyAndAdd calls into a zeroed row would sum them on the
// same code path), then dst[i][c] = dst[i][c] + p[c] for every column c <
// columns. Rows of dst may overlap (dstStride < columns): each value then
// takes the rows' sums in ascending i, as a transposed convolution's
// overlapping kernel responses need. x and w as for matrixMultiplyAdd; dst
// must not overlap x or w. Nothing happens when count, rows or columns is 0 or
// less.
Status addMatrixProducts(const float* x, std::ptrdiff_t xStride, const float* w, int rows, int columns,
                         float* dst, std::ptrdiff_t dstStride, int count);
// dst[i][c] = src[i][c] + row[c] for i < count, c < columns: rows of columns
// values one after another, the same row added to each. dst may be src.
Status addRow(const float* src, const float* row, float* dst, int columns, int count);

// --- rows of a tensor ------------------------------------------------------
// For each of rows rows of columns values (one after another): its sum of
// squares as sumOfSquares, the reduction inside normL2, would give it on the
// same code path. sums holds rows doubles.
Status sumsOfSquares(const float* src, int columns, int rows, double* sums);
// dst[r][c] = ((src[r][c] * scales[r]) * weights[c]) + bias[c], each step
// rounded on its own, as constantMultiply, multiply and add one after another
// would compute it; a null scales or bias leaves its step out. dst may be src.
Status scaleRows(const float* src, const float* scales, const float* weights, const float* bias, float* dst,
                 int columns, int rows);

// --- activations -------------------------------------------------------------
// The exponential linear unit with alpha 1, in the steps the bulk kernels
// would take: t = thresholdAbove(x, 0 -> 0), s = exp(t), t = s + -1,
// s = thresholdBelow(x, 0 -> 0), y = s + t. The same bits as those calls on
// the same code path, in one pass. dst may be src.
Status elu(const float* src, float* dst, int n);
// The logistic function e^c / (e^c + 1) of c = x clamped to [-10, 10], in the
// bulk kernels' steps: t = clamp(x), s = exp(t), t = s + 1, y = s / t. dst may
// be src.
Status sigmoid(const float* src, float* dst, int n);

// dst[i][c] = dst[i][c] + a[j][c] * b[i][j][c] for j = 0, 1, ..., rows - 1 in
// turn, for every row i < count and column c < columns: a matrix per column
// (a dense layer's), each value taking its terms as rows multiplyAdd calls
// (one per j) would add them on the same code path. a is rows x columns, b
// count x rows x columns and dst count x columns, all row-major; dst must not
// overlap a or b. Nothing happens when count, rows or columns is 0 or less.
Status multiplyAddRows(const float* a, int rows, const float* b, int columns, float* dst, int count);

// Row r < count of dst (columns values each) is a weighted sum of lengths[r]
// consecutive rows of src starting at row starts[r]: src row starts[r] times
// weights[r][0], then plus src row starts[r] + k times weights[r][k] for
// k = 1, 2, ... in turn, as constantMultiply and constantMultiplyAndAdd calls
// would compute it on the same code path. Every lengths[r] must be at least
// 1; dst must not overlap src. Nothing happens when count or columns is 0 or
// less.
Status weightedRowSums(const float* src, int columns, const int* starts, const int* lengths,
                       const float* const* weights, int count, float* dst);
// Copies rows rows of columns floats from src (rows srcStride apart) to dst
// (rows dstStride apart); the two must not overlap.
Status copyRows(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int columns,
                int rows);

// dst[r][c] = the sum from +0 of w[k][c] * x[k][r][c] over k = 0, 1, ...,
// taps - 1 in turn, for rows r < rows and columns c < columns: a filter over
// taps arrays of rows x columns values (x holds their starts), with one weight
// per tap and column; each value takes its terms as taps multiplyAdd calls
// into a zeroed dst would on the same code path. dst must not overlap x or
// w. Nothing happens when rows or columns is 0 or less; no taps give zeros.
Status tapSums(const float* const* x, const float* w, int taps, int columns, int rows, float* dst);

// --- thresholds -------------------------------------------------------------
// src < level -> value, else src.
Status thresholdBelow(const float* src, float* dst, float level, float value, int n);
// src > level -> value, else src.
Status thresholdAbove(const float* src, float* dst, float level, float value, int n);
// src < low -> low, else src > high -> high, else src.
Status clamp(const float* src, float* dst, float low, float high, int n);

// --- transcendental ---------------------------------------------------------
// Both within 2 ulp of the correctly rounded result for every float input.
// exp: NaN -> NaN, +inf -> +inf, -inf -> 0; results below FLT_MIN are 0 under
// flush-to-zero. ln: NaN -> NaN, +inf -> +inf, +-0 -> -inf, negative -> NaN;
// a subnormal input gets its true logarithm whatever the floating-point modes.
Status exp(const float* src, float* dst, int n);
Status ln(const float* src, float* dst, int n);
// cos within 2 ulp for every float; NaN and infinities give NaN. The portable
// path is the C library's cosf.
Status cos(const float* src, float* dst, int n);
// src[i] raised to the constant p, within 2 ulp, by powf's rules: p = 0 gives
// 1 and a base of 1 gives 1, NaN included; a zero base gives +0 for p > 0 and
// +inf for p < 0, an infinite base the reverse, both signed when p is an odd
// integer; a negative finite base gives NaN unless p is an integer. A
// subnormal base or p is read as its true value whatever the floating-point
// modes (the C library's powf reads it as something else under
// denormals-are-zero); results below FLT_MIN are 0 under flush-to-zero. The
// portable path is powf for every other argument.
Status powConstant(const float* src, float p, float* dst, int n);

// --- reductions -------------------------------------------------------------
// The result is 0 for n <= 0; a null result is Status::nullPointer for any n.
Status normL2(const float* src, int n, float* result);  // sums the squares in double
Status dotProduct(const float* a, const float* b, int n, float* result);
Status dotProduct(const double* a, const double* b, int n, double* result);

// --- conversion and picking -------------------------------------------------
Status convert(const float* src, double* dst, int n);                 // exact widening
Status convert(const double* src, float* dst, int n);                 // round to nearest
Status pickStrided(const float* src, float* dst, int n, int stride);  // dst[i] = src[i * stride]

// --- complex ----------------------------------------------------------------
Status add(const cfloat* a, const cfloat* b, cfloat* dst, int n);
Status subtract(const cfloat* a, const cfloat* b, cfloat* dst, int n);  // a - b
Status multiply(const cfloat* a, const cfloat* b, cfloat* dst, int n);  // complex product
Status constantMultiply(const cfloat* src, cfloat c, cfloat* dst, int n);
// sqrt(re^2 + im^2) computed in double and rounded once to float, so it
// neither overflows nor underflows early; an infinite part gives +inf.
Status magnitude(const cfloat* src, float* dst, int n);
// atan2(im, re) within 2 ulp, with atan2's rules for signed zeros, infinities
// and NaN. A subnormal part is read as its true value whatever the
// floating-point modes; results below FLT_MIN are 0 under flush-to-zero. The
// portable path is the C library's atan2f for every other argument.
Status phase(const cfloat* src, float* dst, int n);
// (magnitude cos(phase), magnitude sin(phase)), each within 2 ulp. With
// denormals-are-zero on, a subnormal input counts as the zero it stands for.
// The portable path is magnitude * cosf(phase), magnitude * sinf(phase).
Status polarToCartesian(const float* magnitude, const float* phase, cfloat* dst, int n);
// polarToCartesian(magnitude(src), phase(src)) in one pass, each value exactly
// as the three kernels in turn make it; dst may be src.
Status polarRoundTrip(const cfloat* src, cfloat* dst, int n);
// sum := sum + src and mix := mix + src c in one pass, each value exactly as
// add, constantMultiply and add in turn make it. The three arrays do not
// overlap.
Status addAndConstantMultiplyAndAdd(const cfloat* src, cfloat* sum, cfloat c, cfloat* mix, int n);

}  // namespace orvan::platform
