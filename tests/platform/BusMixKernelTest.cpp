// addAndConstantMultiplyAndAdd must give, bit for bit, what add, constantMultiply
// and add give one after the other, on every variant: for ordinary values and
// for zeros of both signs, subnormals, extremes, infinities and NaN, at every
// length around the vector widths, from misaligned starts, with the
// floating-point modes on and off; nothing beyond n is written.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/Kernels.h"
#include "support/VariantTesting.h"

namespace orvan::test {
namespace {

using Complex = std::complex<float>;

// The 16 parts, taken as every real and imaginary pair, give 256 values with specials in either
// half. 200 ordinary values follow, for 456 in all, so start = 250 with the largest n = 114 reads
// no further than value 363.
std::vector<Complex> testValues(int seed) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float parts[] = {0.0f,    -0.0f, 1e-45f, -1e-40f, 1.1754942e-38f, 0.5f,    -1.0f,   3.0f, 3e38f,
                         FLT_MAX, -inf,  inf,    nan,     -7e-39f,        123.25f, -2.5e10f};
  std::vector<Complex> values;
  for (float re : parts)
    for (float im : parts) values.emplace_back(re, im);
  for (int i = 0; i < 200; ++i)
    values.emplace_back(std::sin(0.37f * i + seed) * 3.0f, std::cos(1.3f * i * (seed + 1)) * (i % 5 - 2));
  return values;
}

class BusMixKernelTest : public VariantTest {};

TEST_P(BusMixKernelTest, MatchesAddAndConstantMultiplyAndAddBitForBit) {
  const std::vector<Complex> src = testValues(0), sums = testValues(1), mixes = testValues(2);
  // The guard fills the offset slot before the data and the slot after it, so a write outside n
  // changes a compared value.
  const Complex guard(-7.0f, 7.0f);
  const Complex constants[] = {{1.0f, 0.0f}, {0.3f, 0.0f}, {0.0f, 0.0f}, {-1.5f, 0.25f}, {FLT_MAX, 0.0f}};
  for (const bool flush : {true, false}) {
    const FloatModes modes(flush);
    for (const Complex c : constants) {
      for (const int offset : {0, 1}) {
        // n steps by 1 from 0 to 40, then by 37 to 77 and 114.
        for (int n = 0; n <= 120; n = n < 40 ? n + 1 : n + 37) {
          for (const int start : {0, 51, 250}) {
            SCOPED_TRACE(testing::Message() << "flush " << flush << ", c " << c << ", offset " << offset
                                            << ", n " << n << ", from value " << start);
            // offset slots before the data, n values, and one guard after.
            const std::size_t size = static_cast<std::size_t>(n + offset + 1);
            std::vector<Complex> sum(size, guard), mix(size, guard), scaled(size, guard);
            std::copy_n(sums.begin() + start, n, sum.begin() + offset);
            std::copy_n(mixes.begin() + start, n, mix.begin() + offset);
            std::vector<Complex> expectedSum = sum, expectedMix = mix;
            const Complex* x = src.data() + start;
            // The expected buffers come from three separate calls: sum += x, scaled = c × x, then
            // mix += scaled. The fused kernel must reproduce each rounding of that chain.
            ASSERT_EQ(platform::add(expectedSum.data() + offset, x, expectedSum.data() + offset, n),
                      platform::Status::ok);
            ASSERT_EQ(platform::constantMultiply(x, c, scaled.data(), n), platform::Status::ok);
            ASSERT_EQ(
                platform::add(expectedMix.data() + offset, scaled.data(), expectedMix.data() + offset, n),
                platform::Status::ok);

            ASSERT_EQ(
                platform::addAndConstantMultiplyAndAdd(x, sum.data() + offset, c, mix.data() + offset, n),
                platform::Status::ok);
            // memcmp covers the guards as well and tells signed zeros and NaN bits apart.
            EXPECT_EQ(std::memcmp(sum.data(), expectedSum.data(), size * sizeof(Complex)), 0);
            EXPECT_EQ(std::memcmp(mix.data(), expectedMix.data(), size * sizeof(Complex)), 0);
          }
        }
      }
    }
  }
}

TEST_P(BusMixKernelTest, ChecksItsArguments) {
  Complex a(1.0f, 0.0f), b(2.0f, 0.0f), c(3.0f, 0.0f);
  const Complex one(1.0f, 0.0f);
  // Each null argument is rejected when n = 1.
  EXPECT_EQ(platform::addAndConstantMultiplyAndAdd(nullptr, &b, one, &c, 1), platform::Status::nullPointer);
  EXPECT_EQ(platform::addAndConstantMultiplyAndAdd(&a, nullptr, one, &c, 1), platform::Status::nullPointer);
  EXPECT_EQ(platform::addAndConstantMultiplyAndAdd(&a, &b, one, nullptr, 1), platform::Status::nullPointer);
  // With n = 0, null for every pointer is accepted.
  EXPECT_EQ(platform::addAndConstantMultiplyAndAdd(nullptr, nullptr, one, nullptr, 0), platform::Status::ok);
  // The rejected calls wrote nothing into b or c.
  EXPECT_EQ(b, Complex(2.0f, 0.0f));
  EXPECT_EQ(c, Complex(3.0f, 0.0f));
}

INSTANTIATE_TEST_SUITE_P(Variants, BusMixKernelTest, everyVariant(), variantTestName);

}  // namespace
}  // namespace orvan::test
