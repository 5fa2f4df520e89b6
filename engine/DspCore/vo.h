#pragma once
// vo: the library's vector operations over float arrays, one platform kernel
// each. Every operation returns at once, touching nothing, when n <= 0. A
// destination may be the same array as a source; only copy() allows partial
// overlap. A failing kernel throws std::runtime_error (see checkStatus).

#include <complex>

#include "platform/Kernels.h"

namespace orvan {

// The error rule: a negative status throws std::runtime_error whose message is
// the backend's name, " exception: " and the status text; warnings pass.
void checkStatus(platform::Status status);

namespace vo {

// dst[i] = src[i]; overlapping arrays are copied as if through a temporary.
template <typename T>
void copy(const T* src, T* dst, int n) {
  if (n <= 0) return;
  checkStatus(platform::move(src, dst, static_cast<std::int64_t>(n) * static_cast<std::int64_t>(sizeof(T))));
}

void add(const float* a, const float* b, float* dst, int n);                // a + b
void constantAdd(const float* src, float c, float* dst, int n);             // src + c
void multiply(const float* a, const float* b, float* dst, int n);           // a * b
void constantMultiply(const float* src, float c, float* dst, int n);        // src * c
void constantMultiplyAndAdd(const float* src, float c, float* dst, int n);  // dst + src * c
void setToZero(float* dst, int n);
void exp(const float* src, float* dst, int n);
void lowerBound(const float* src, float* dst, float bound, int n);  // max-like: src < bound -> bound
float calcRms(const float* src, int n);                             // ||src|| / sqrt(n); 0 for n <= 0

}  // namespace vo
}  // namespace orvan
