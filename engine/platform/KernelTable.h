#pragma once
// The raw kernels behind the public ones of Kernels.h: one table of function
// pointers per code path (portable, AVX2+FMA, AVX-512). The public kernels check
// lengths and pointers and then call through the active table, so a raw kernel
// is only ever called with n > 0 and valid arrays. Complex arrays are passed as
// interleaved (re, im) floats; every count is in elements of the named type.
//
// The AVX2 and AVX-512 tables are defined in translation units compiled with
// those instruction sets. Nothing but their table object is reachable from
// outside, and they must not instantiate an inline function or template that
// baseline code also uses: the linker keeps one copy of such a function, and if
// it kept the AVX one, a CPU without AVX would run it.

#include <atomic>
#include <cstddef>

#include "platform/Dispatch.h"

namespace orvan::platform {

struct KernelTable {
  Variant variant;

  void (*set)(float value, float* dst, std::ptrdiff_t n);
  void (*setComplex)(float re, float im, float* dst, std::ptrdiff_t n);

  void (*add)(const float* a, const float* b, float* dst, std::ptrdiff_t n);
  void (*subtract)(const float* a, const float* b, float* dst, std::ptrdiff_t n);
  void (*multiply)(const float* a, const float* b, float* dst, std::ptrdiff_t n);
  void (*divide)(const float* a, const float* b, float* dst, std::ptrdiff_t n);
  void (*constantAdd)(const float* src, float c, float* dst, std::ptrdiff_t n);
  void (*constantMultiply)(const float* src, float c, float* dst, std::ptrdiff_t n);
  void (*constantMultiplyAndAdd)(const float* src, float c, float* dst, std::ptrdiff_t n);
  void (*multiplyAdd)(const float* a, const float* b, float* dst, std::ptrdiff_t n);
  void (*matrixMultiplyAdd)(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                            std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride,
                            std::ptrdiff_t count);

  void (*thresholdBelow)(const float* src, float* dst, float level, float value, std::ptrdiff_t n);
  void (*thresholdAbove)(const float* src, float* dst, float level, float value, std::ptrdiff_t n);
  void (*clamp)(const float* src, float* dst, float low, float high, std::ptrdiff_t n);

  void (*exp)(const float* src, float* dst, std::ptrdiff_t n);
  void (*ln)(const float* src, float* dst, std::ptrdiff_t n);
  void (*cos)(const float* src, float* dst, std::ptrdiff_t n);
  void (*powConstant)(const float* src, float p, float* dst, std::ptrdiff_t n);

  // Sum of the squares, accumulated in double (the square of a float is exact there).
  double (*sumOfSquares)(const float* src, std::ptrdiff_t n);
  float (*dotProduct)(const float* a, const float* b, std::ptrdiff_t n);
  double (*dotProductDouble)(const double* a, const double* b, std::ptrdiff_t n);

  void (*widen)(const float* src, double* dst, std::ptrdiff_t n);
  void (*narrow)(const double* src, float* dst, std::ptrdiff_t n);

  void (*multiplyComplex)(const float* a, const float* b, float* dst, std::ptrdiff_t n);
  void (*multiplyComplexConstant)(const float* src, float re, float im, float* dst, std::ptrdiff_t n);
  void (*magnitude)(const float* src, float* dst, std::ptrdiff_t n);
  void (*phase)(const float* src, float* dst, std::ptrdiff_t n);
  void (*polarToCartesian)(const float* magnitude, const float* phase, float* dst, std::ptrdiff_t n);

  void (*matrixMultiplyAddSegments)(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xStride,
                                    std::ptrdiff_t rows, const float* w, std::ptrdiff_t columns,
                                    const float* start, float* dst, std::ptrdiff_t dstStride,
                                    std::ptrdiff_t count);
  void (*addMatrixProducts)(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                            std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride,
                            std::ptrdiff_t count);
  void (*addRow)(const float* src, const float* row, float* dst, std::ptrdiff_t columns,
                 std::ptrdiff_t count);
  void (*elu)(const float* src, float* dst, std::ptrdiff_t n);
  void (*sigmoid)(const float* src, float* dst, std::ptrdiff_t n);
  void (*sumsOfSquares)(const float* src, std::ptrdiff_t columns, std::ptrdiff_t rows, double* sums);
  void (*scaleRows)(const float* src, const float* scales, const float* weights, const float* bias,
                    float* dst, std::ptrdiff_t columns, std::ptrdiff_t rows);
  void (*multiplyAddRows)(const float* a, std::ptrdiff_t rows, const float* b, std::ptrdiff_t columns,
                          float* dst, std::ptrdiff_t count);
  void (*weightedRowSums)(const float* src, std::ptrdiff_t columns, const int* starts, const int* lengths,
                          const float* const* weights, std::ptrdiff_t count, float* dst);
  void (*copyRows)(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                   std::ptrdiff_t columns, std::ptrdiff_t rows);
  void (*tapSums)(const float* const* x, const float* w, std::ptrdiff_t taps, std::ptrdiff_t columns,
                  std::ptrdiff_t rows, float* dst);
  // polarToCartesian(magnitude(src), phase(src)) without the arrays between.
  void (*polarRoundTrip)(const float* src, float* dst, std::ptrdiff_t n);
  // sum += src and mix += src * (re, im), n complex values; as add and
  // multiplyComplexConstant followed by add make them, in one pass.
  void (*addAndConstantMultiplyAndAdd)(const float* src, float* sum, float re, float im, float* mix,
                                       std::ptrdiff_t n);
};

extern const KernelTable portableKernelTable;
extern const KernelTable avx2KernelTable;
extern const KernelTable avx512KernelTable;

// The table the public kernels call through (defined beside the load-time
// initialiser, Platform.cpp): the portable one until initialise() or
// forceVariant() installs another. Tables are constant, so a
// relaxed load sees a complete one.
extern std::atomic<const KernelTable*> activeKernelTable;
inline const KernelTable& activeKernels() noexcept {
  return *activeKernelTable.load(std::memory_order_relaxed);
}

}  // namespace orvan::platform
