#include "platform/Kernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvan::platform {

const char* statusText(Status status) noexcept {
  switch (status) {
    case Status::ok: return "No error";
    case Status::nullPointer: return "Null pointer error";
    case Status::sizeError: return "Size error";
    case Status::badArgument: return "Bad argument";
  }
  return "Unknown status";
}

void* allocateAligned(std::size_t bytes) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (bytes + 63) & ~std::size_t{63};
  void* block = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void freeAligned(void* block) noexcept { std::free(block); }

namespace {

template <typename... P>
bool anyNull(const P*... pointers) {
  return ((pointers == nullptr) || ...);
}

// Applies f(i) for i in [0, n) after the common length and pointer checks.
#define ORVAN_GUARD(...)                                  \
  if (n <= 0) return Status::ok;                          \
  if (anyNull(__VA_ARGS__)) return Status::nullPointer;

}  // namespace

Status move(const void* src, void* dst, std::int64_t bytes) {
  if (bytes <= 0) return Status::ok;
  if (src == nullptr || dst == nullptr) return Status::nullPointer;
  std::memmove(dst, src, static_cast<std::size_t>(bytes));
  return Status::ok;
}

Status set(float value, float* dst, int n) {
  ORVAN_GUARD(dst)
  for (int i = 0; i < n; ++i) dst[i] = value;
  return Status::ok;
}

Status set(cfloat value, cfloat* dst, int n) {
  ORVAN_GUARD(dst)
  for (int i = 0; i < n; ++i) dst[i] = value;
  return Status::ok;
}

Status zero(float* dst, int n) { return set(0.0f, dst, n); }
Status zero(cfloat* dst, int n) { return set(cfloat(0.0f, 0.0f), dst, n); }

Status add(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = a[i] + b[i];
  return Status::ok;
}

Status subtract(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = a[i] - b[i];
  return Status::ok;
}

Status multiply(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = a[i] * b[i];
  return Status::ok;
}

Status divide(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = a[i] / b[i];
  return Status::ok;
}

Status addConstant(const float* src, float c, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = src[i] + c;
  return Status::ok;
}

Status multiplyConstant(const float* src, float c, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = src[i] * c;
  return Status::ok;
}

Status multiplyAddConstant(const float* src, float c, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = dst[i] + src[i] * c;
  return Status::ok;
}

Status multiplyAdd(const float* a, const float* b, float* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = dst[i] + a[i] * b[i];
  return Status::ok;
}

Status thresholdBelow(const float* src, float* dst, float level, float value, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = src[i] < level ? value : src[i];
  return Status::ok;
}

Status thresholdAbove(const float* src, float* dst, float level, float value, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = src[i] > level ? value : src[i];
  return Status::ok;
}

Status clamp(const float* src, float* dst, float low, float high, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) {
    const float x = src[i];
    dst[i] = x < low ? low : (x > high ? high : x);
  }
  return Status::ok;
}

Status exp(const float* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = std::exp(src[i]);
  return Status::ok;
}

Status ln(const float* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = std::log(src[i]);
  return Status::ok;
}

Status normL2(const float* src, int n, float* result) {
  if (result == nullptr) return Status::nullPointer;
  *result = 0.0f;
  ORVAN_GUARD(src)
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(src[i]) * src[i];
  *result = static_cast<float>(std::sqrt(sum));
  return Status::ok;
}

Status dotProduct(const float* a, const float* b, int n, float* result) {
  if (result == nullptr) return Status::nullPointer;
  *result = 0.0f;
  ORVAN_GUARD(a, b)
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  *result = sum;
  return Status::ok;
}

Status dotProduct(const double* a, const double* b, int n, double* result) {
  if (result == nullptr) return Status::nullPointer;
  *result = 0.0;
  ORVAN_GUARD(a, b)
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  *result = sum;
  return Status::ok;
}

Status convert(const float* src, double* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = src[i];
  return Status::ok;
}

Status convert(const double* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
  return Status::ok;
}

Status pickStrided(const float* src, float* dst, int n, int stride) {
  ORVAN_GUARD(src, dst)
  if (stride < 1) return Status::badArgument;
  for (int i = 0; i < n; ++i) dst[i] = src[static_cast<std::int64_t>(i) * stride];
  return Status::ok;
}

Status add(const cfloat* a, const cfloat* b, cfloat* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = cfloat(a[i].real() + b[i].real(), a[i].imag() + b[i].imag());
  return Status::ok;
}

Status subtract(const cfloat* a, const cfloat* b, cfloat* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = cfloat(a[i].real() - b[i].real(), a[i].imag() - b[i].imag());
  return Status::ok;
}

namespace {
// Plain complex product without the C99 Annex G NaN recovery of operator*.
inline cfloat complexProduct(cfloat x, cfloat y) {
  return cfloat(x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real());
}
}  // namespace

Status multiply(const cfloat* a, const cfloat* b, cfloat* dst, int n) {
  ORVAN_GUARD(a, b, dst)
  for (int i = 0; i < n; ++i) dst[i] = complexProduct(a[i], b[i]);
  return Status::ok;
}

Status multiplyConstant(const cfloat* src, cfloat c, cfloat* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = complexProduct(src[i], c);
  return Status::ok;
}

Status magnitude(const cfloat* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = std::hypot(src[i].real(), src[i].imag());
  return Status::ok;
}

Status phase(const cfloat* src, float* dst, int n) {
  ORVAN_GUARD(src, dst)
  for (int i = 0; i < n; ++i) dst[i] = std::atan2(src[i].imag(), src[i].real());
  return Status::ok;
}

Status polarToCartesian(const float* magnitude, const float* phase, cfloat* dst, int n) {
  ORVAN_GUARD(magnitude, phase, dst)
  for (int i = 0; i < n; ++i) {
    dst[i] = cfloat(magnitude[i] * std::cos(phase[i]), magnitude[i] * std::sin(phase[i]));
  }
  return Status::ok;
}

#undef ORVAN_GUARD

}  // namespace orvan::platform
