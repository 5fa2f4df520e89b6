#pragma once
// The library's own vector library: element-wise kernels over float, double and
// complex float arrays. Every kernel does nothing and returns Status::ok for
// n <= 0; a null array with n > 0 returns Status::nullPointer. Destinations may
// alias a source exactly (in-place use); only move() accepts partial overlap.
// The code path (portable, AVX2+FMA, AVX-512) is picked once at library load
// (see Dispatch.h); fused variants may differ from the portable one by rounding.

#include "platform/Status.h"

#include <complex>
#include <cstddef>
#include <cstdint>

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
Status zero(float* dst, int n);
Status zero(cfloat* dst, int n);

// --- real arithmetic --------------------------------------------------------
Status add(const float* a, const float* b, float* dst, int n);           // a + b
Status subtract(const float* a, const float* b, float* dst, int n);      // a - b
Status multiply(const float* a, const float* b, float* dst, int n);      // a * b
Status divide(const float* a, const float* b, float* dst, int n);        // a / b
Status addConstant(const float* src, float c, float* dst, int n);        // src + c
Status multiplyConstant(const float* src, float c, float* dst, int n);   // src * c
Status multiplyAddConstant(const float* src, float c, float* dst, int n);  // dst + src * c
Status multiplyAdd(const float* a, const float* b, float* dst, int n);     // dst + a * b

// --- thresholds -------------------------------------------------------------
// src < level -> value, else src.
Status thresholdBelow(const float* src, float* dst, float level, float value, int n);
// src > level -> value, else src.
Status thresholdAbove(const float* src, float* dst, float level, float value, int n);
// src < low -> low, else src > high -> high, else src.
Status clamp(const float* src, float* dst, float low, float high, int n);

// --- transcendental ---------------------------------------------------------
Status exp(const float* src, float* dst, int n);  // within 2 ulp over the float range
Status ln(const float* src, float* dst, int n);

// --- reductions -------------------------------------------------------------
Status normL2(const float* src, int n, float* result);  // 0 for n <= 0
Status dotProduct(const float* a, const float* b, int n, float* result);
Status dotProduct(const double* a, const double* b, int n, double* result);

// --- conversion and picking -------------------------------------------------
Status convert(const float* src, double* dst, int n);  // exact widening
Status convert(const double* src, float* dst, int n);  // round to nearest
Status pickStrided(const float* src, float* dst, int n, int stride);  // dst[i] = src[i * stride]

// --- complex ----------------------------------------------------------------
Status add(const cfloat* a, const cfloat* b, cfloat* dst, int n);
Status subtract(const cfloat* a, const cfloat* b, cfloat* dst, int n);   // a - b
Status multiply(const cfloat* a, const cfloat* b, cfloat* dst, int n);   // complex product
Status multiplyConstant(const cfloat* src, cfloat c, cfloat* dst, int n);
Status magnitude(const cfloat* src, float* dst, int n);
Status phase(const cfloat* src, float* dst, int n);  // atan2(im, re)
Status polarToCartesian(const float* magnitude, const float* phase, cfloat* dst, int n);

}  // namespace orvan::platform
