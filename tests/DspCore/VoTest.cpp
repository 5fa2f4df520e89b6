/*
 * Tests for the vo array functions and for checkStatus. Lengths of zero or less return at once,
 * before the backend is called. Error statuses become std::runtime_error with a message of the
 * form "<backend> exception: <status text>", while warnings pass. The file also checks copies
 * between overlapping arrays, in-place element-wise operations, lowerBound with NaN, exp accuracy
 * and calcRms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "DspCore/vo.h"
#include "platform/Status.h"

namespace orvan {
namespace {

// Builds the exact message that checkStatus is expected to throw for a failing status.
std::string errorText(platform::Status status) {
  return std::string(platform::kBackendName) + " exception: " + platform::statusText(status);
}

TEST(VoTest, NonPositiveLengthsTouchNothingAndNeverFail) {
  // Null arrays would make any kernel call fail, so passing them shows that
  // nothing reaches the vector library.
  for (int n : {0, -5}) {
    SCOPED_TRACE(n);
    std::vector<float> dst{7.0f, 7.0f};
    const float src[2] = {1.0f, 2.0f};
    // The explicit <float> is needed because nullptr alone gives no element type to deduce.
    EXPECT_NO_THROW(vo::copy<float>(nullptr, nullptr, n));
    EXPECT_NO_THROW(vo::add(nullptr, nullptr, nullptr, n));
    vo::add(src, src, dst.data(), n);
    vo::constantAdd(src, 1.0f, dst.data(), n);
    vo::multiply(src, src, dst.data(), n);
    vo::constantMultiply(src, 3.0f, dst.data(), n);
    vo::constantMultiplyAndAdd(src, 3.0f, dst.data(), n);
    vo::setToZero(dst.data(), n);
    vo::exp(src, dst.data(), n);
    vo::lowerBound(src, dst.data(), 5.0f, n);
    // No call with a length of zero or less wrote anything to dst.
    EXPECT_EQ(dst, (std::vector<float>{7.0f, 7.0f}));
    // With no samples, calcRms returns 0 without reading the pointer.
    EXPECT_EQ(vo::calcRms(nullptr, n), 0.0f);
  }
}

TEST(VoTest, ErrorRuleThrowsOnNegativeStatusAndPassesWarnings) {
  EXPECT_NO_THROW(checkStatus(platform::Status::ok));
  // A positive status is a warning and must not throw.
  EXPECT_NO_THROW(checkStatus(static_cast<platform::Status>(3)));  // a warning
  for (platform::Status status :
       {platform::Status::nullPointer, platform::Status::sizeError, platform::Status::badArgument}) {
    try {
      checkStatus(status);
      ADD_FAILURE() << "no exception for status " << static_cast<int>(status);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), errorText(status));
    }
  }
}

TEST(VoTest, AFailingKernelThrowsTheBackendMessage) {
  float dst[3] = {};
  try {
    // The null source with n = 3 reaches the backend, whose nullPointer status comes back as the
    // thrown message.
    vo::constantMultiply(nullptr, 2.0f, dst, 3);
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), errorText(platform::Status::nullPointer));
  }
}

// The arguments are copy(src, dst, n). In both directions each element moves exactly once, as if
// through a temporary. A naive forward loop for the upward shift would smear 0 over the whole
// array.
TEST(VoTest, CopyOfOverlappingArraysActsThroughATemporary) {
  std::vector<float> values(11);
  std::iota(values.begin(), values.end(), 0.0f);   // 0 .. 10
  vo::copy(values.data(), values.data() + 1, 10);  // shift up by one
  EXPECT_EQ(values, (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  std::iota(values.begin(), values.end(), 0.0f);
  vo::copy(values.data() + 1, values.data(), 10);  // shift down by one
  EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
}

TEST(VoTest, CopyMovesWholeElementsOfEveryType) {
  const std::complex<double> src[3] = {{1, -1}, {2, -2}, {3, -3}};
  std::complex<double> dst[4] = {};
  vo::copy(src, dst, 3);
  EXPECT_EQ(dst[2], std::complex<double>(3, -3));
  // Only n elements are written, and dst[3] keeps its zero.
  EXPECT_EQ(dst[3], std::complex<double>());  // nothing past n
}

TEST(VoTest, ElementWiseOperationsWorkInPlace) {
  const std::vector<float> b{0.5f, -2.0f, 4.0f};
  struct Case {
    const char* name;
    void (*apply)(std::vector<float>& dst, const std::vector<float>& b);
    // In each case b is (0.5, -2, 4). constantMultiplyAndAdd accumulates dst += 2·b, giving 1+1,
    // 2-4 and 3+8.
    std::vector<float> expected;  // from dst = (1, 2, 3)
  };
  const Case cases[] = {
      {"add", [](auto& d, auto& b) { vo::add(d.data(), b.data(), d.data(), 3); }, {1.5f, 0.0f, 7.0f}},
      {"multiply",
       [](auto& d, auto& b) { vo::multiply(b.data(), d.data(), d.data(), 3); },
       {0.5f, -4.0f, 12.0f}},
      {"constantAdd",
       [](auto& d, auto&) { vo::constantAdd(d.data(), -1.0f, d.data(), 3); },
       {0.0f, 1.0f, 2.0f}},
      {"constantMultiply",
       [](auto& d, auto&) { vo::constantMultiply(d.data(), 0.25f, d.data(), 3); },
       {0.25f, 0.5f, 0.75f}},
      {"constantMultiplyAndAdd",
       [](auto& d, auto& b) { vo::constantMultiplyAndAdd(b.data(), 2.0f, d.data(), 3); },
       {2.0f, -2.0f, 11.0f}},
      {"setToZero", [](auto& d, auto&) { vo::setToZero(d.data(), 2); }, {0.0f, 0.0f, 3.0f}},
      {"lowerBound", [](auto& d, auto&) { vo::lowerBound(d.data(), d.data(), 2.5f, 3); }, {2.5f, 2.5f, 3.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> dst{1.0f, 2.0f, 3.0f};
    c.apply(dst, b);
    EXPECT_EQ(dst, c.expected);
  }
}

TEST(VoTest, LowerBoundReplacesOnlyValuesBelowTheBound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float src[4] = {-1.0f, 0.0f, 2.0f, nan};
  float dst[4] = {};
  vo::lowerBound(src, dst, 0.0f, 4);
  EXPECT_EQ(dst[0], 0.0f);
  EXPECT_EQ(dst[1], 0.0f);
  EXPECT_EQ(dst[2], 2.0f);
  // Any comparison with NaN is false, so the value is not replaced.
  EXPECT_TRUE(std::isnan(dst[3]));  // NaN is not below the bound, so it passes
}

TEST(VoTest, ExpFollowsTheFloatExponential) {
  const float src[5] = {0.0f, 1.0f, -1.0f, 10.0f, -20.0f};
  float dst[5] = {};
  vo::exp(src, dst, 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(src[i]);
    const float expected = std::exp(src[i]);
    // The tolerance is two float epsilons relative to the result, so it shrinks for exp(-20) ≈
    // 2.06e-9.
    EXPECT_NEAR(dst[i], expected, 2.0f * std::abs(expected) * std::numeric_limits<float>::epsilon());
  }
  // exp(0) must be exactly 1, not just within the tolerance.
  EXPECT_EQ(dst[0], 1.0f);
}

TEST(VoTest, RmsIsTheNormOverTheRootOfTheLength) {
  const float src[2] = {3.0f, 4.0f};
  // The norm of (3, 4) is 5, and 5/√2 = 3.5355339.
  EXPECT_FLOAT_EQ(vo::calcRms(src, 2), 3.5355339f);
  const float constant[7] = {-2, -2, -2, -2, -2, -2, -2};
  // The sign drops out: √(7·4)/√7 = 2.
  EXPECT_FLOAT_EQ(vo::calcRms(constant, 7), 2.0f);
}

}  // namespace
}  // namespace orvan
