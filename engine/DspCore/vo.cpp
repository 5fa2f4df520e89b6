/*
 * Each vector operation hands its arrays to the matching platform kernel only when n is positive,
 * so kernels never see a zero or negative count, and passes the kernel's status through
 * checkStatus. lowerBound maps onto the platform's threshold-below kernel, giving bound both as
 * the level and as the replacement value.
 */
#include "DspCore/vo.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace orvan {

void checkStatus(platform::Status status) {
  // Only negative statuses are errors; zero and positive warnings return normally.
  if (static_cast<int>(status) < 0) {
    throw std::runtime_error(std::string(platform::kBackendName) +
                             " exception: " + platform::statusText(status));
  }
}

namespace vo {

void add(const float* a, const float* b, float* dst, int n) {
  if (n > 0) checkStatus(platform::add(a, b, dst, n));
}

void constantAdd(const float* src, float c, float* dst, int n) {
  if (n > 0) checkStatus(platform::constantAdd(src, c, dst, n));
}

void multiply(const float* a, const float* b, float* dst, int n) {
  if (n > 0) checkStatus(platform::multiply(a, b, dst, n));
}

void constantMultiply(const float* src, float c, float* dst, int n) {
  if (n > 0) checkStatus(platform::constantMultiply(src, c, dst, n));
}

void constantMultiplyAndAdd(const float* src, float c, float* dst, int n) {
  if (n > 0) checkStatus(platform::constantMultiplyAndAdd(src, c, dst, n));
}

void setToZero(float* dst, int n) {
  if (n > 0) checkStatus(platform::setToZero(dst, n));
}

void exp(const float* src, float* dst, int n) {
  if (n > 0) checkStatus(platform::exp(src, dst, n));
}

void lowerBound(const float* src, float* dst, float bound, int n) {
  if (n > 0) checkStatus(platform::thresholdBelow(src, dst, bound, bound, n));
}

float calcRms(const float* src, int n) {
  // The L2 norm divided by sqrt(n): four samples of 2.0 give a norm of 4, and 4 / sqrt(4) = 2, the
  // RMS.
  if (n <= 0) return 0.0f;
  float norm = 0.0f;
  checkStatus(platform::normL2(src, n, &norm));
  return norm / std::sqrt(static_cast<float>(n));
}

}  // namespace vo
}  // namespace orvan
