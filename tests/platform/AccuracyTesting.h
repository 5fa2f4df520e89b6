#pragma once
// Shared by the accuracy tests: float bit patterns, distances in ulp, sweeps
// over the float range and the check of a kernel's results against true
// values computed in double.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/VariantTesting.h"

namespace orvan::platform {

using test::FloatModes;
using test::VariantTest;
using test::variantTestName;

inline float fromBits(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}

inline std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

// Distance in representable floats (0 between +0 and -0).
inline std::int64_t ulpDistance(float x, float y) {
  const auto ordered = [](float v) {
    const std::int64_t b = bitsOf(v);
    return (b & 0x80000000) ? -(b & 0x7fffffff) : b;
  };
  return std::llabs(ordered(x) - ordered(y));
}

inline bool isSubnormal(float x) { return (bitsOf(x) & 0x7fffffffu) - 1u < 0x007fffffu; }

// The value x stands for, in double: its true value, or under
// denormals-are-zero the zero of its sign when it is subnormal. Computed from
// the bits, so the modes in force do not matter.
inline double valueOf(float x, bool subnormalsAreZero = false) {
  const std::uint32_t b = bitsOf(x);
  if (!isSubnormal(x)) return x;
  const double magnitude = subnormalsAreZero ? 0.0 : double(b & 0x007fffffu) * 0x1p-149;
  return (b >> 31) ? -magnitude : magnitude;
}

// Every float from `from` to `to` (bit patterns, same sign) in `step`s.
inline void addRange(std::vector<float>& xs, std::uint32_t from, std::uint32_t to, std::uint32_t step = 1) {
  for (std::uint64_t b = from; b <= to; b += step) xs.push_back(fromBits(std::uint32_t(b)));
}

// The 2 halfWidth + 1 floats around centre, of its sign.
inline void addWindow(std::vector<float>& xs, float centre, std::uint32_t halfWidth) {
  const std::uint32_t c = bitsOf(centre) & 0x7fffffff, sign = bitsOf(centre) & 0x80000000;
  const std::uint32_t lo = c > halfWidth ? c - halfWidth : 0;
  for (std::uint32_t b = lo; b <= c + halfWidth; ++b) xs.push_back(fromBits(b | sign));
}

// Every `step`th float of both signs (a prime step, so the low mantissa bits
// vary too; all exponents, infinities and NaNs included) plus windows of
// 2^15 floats around the given centres.
inline std::vector<float> sweep(std::initializer_list<float> windowCentres, std::uint32_t step = 4093) {
  std::vector<float> xs;
  addRange(xs, 0, 0x7fffffff, step);
  addRange(xs, 0x80000000, 0xffffffff, step);
  xs.insert(xs.end(), {INFINITY, -INFINITY});
  for (float c : windowCentres) addWindow(xs, c, 1 << 14);
  return xs;
}

// Checks actual[i] against truth[i]: within 2 ulp of the correctly rounded
// float, NaN for NaN, the same infinity. Under flush-to-zero a result whose
// true value lies below FLT_MIN may be 0: the mode exists to make it so. The
// first failures are reported with describe(i), the input; the largest
// distance is recorded as the test property <name>_max_ulp.
template <typename Describe>
void expectResultsWithinTwoUlp(const std::string& name, const std::vector<double>& truth,
                               const std::vector<float>& actual, bool flushDenormals, Describe describe) {
  ASSERT_EQ(truth.size(), actual.size());
  std::vector<float> expected(truth.size());
  {
    FloatModes exact(false);  // so that rounding to float keeps subnormal results
    for (std::size_t i = 0; i < truth.size(); ++i) expected[i] = static_cast<float>(truth[i]);
  }
  std::int64_t worst = 0;
  int failures = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const float want = expected[i], got = actual[i];
    bool ok;
    if (std::isnan(want) || std::isnan(got)) {
      ok = std::isnan(want) && std::isnan(got);
    } else if (std::isinf(want) || std::isinf(got)) {
      ok = want == got;
    } else if (flushDenormals && std::fabs(truth[i]) < FLT_MIN && got == 0.0f) {
      ok = true;
    } else {
      const std::int64_t d = ulpDistance(want, got);
      worst = std::max(worst, d);
      ok = d <= 2;
    }
    if (!ok && ++failures <= 5) {
      ADD_FAILURE() << name << describe(i) << " = " << std::hexfloat << got << ", expected " << want;
    }
  }
  EXPECT_EQ(failures, 0) << name;
  ::testing::Test::RecordProperty(name + "_max_ulp", int(worst));
}

}  // namespace orvan::platform
