// polarRoundTrip must give, bit for bit, what magnitude, phase and
// polarToCartesian give one after the other, on every variant: for ordinary
// values and for zeros of both signs, subnormals, extremes, infinities and
// NaN, at every length around the vector widths and the kernel's blocks,
// from misaligned starts, in place, with the floating-point modes on and off.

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

std::vector<Complex> testValues() {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float parts[] = {0.0f, -0.0f,   1e-45f,   -1e-40f, 1.1754942e-38f, 1e-30f, 0.5f,    -1.0f,
                         1.0f, 3.0f,    -2.5e10f, 3e38f,   FLT_MAX,        -inf,   inf,     nan,
                         -nan, 0.7071f, -0.7071f, 1e-20f,  -6e-39f,        2e19f,  -1e-44f, 123.25f};
  std::vector<Complex> values;
  for (float re : parts)
    for (float im : parts) values.emplace_back(re, im);
  for (int i = 0; i < 300; ++i)
    values.emplace_back(std::sin(0.73f * i) * std::exp(0.05f * (i % 40)), std::cos(1.9f * i) * (i % 7 - 3));
  return values;
}

// magnitude, phase and polarToCartesian into dst, as the separate kernels.
void separately(const Complex* src, Complex* dst, int n) {
  std::vector<float> magnitudes(static_cast<std::size_t>(n) + 1), phases(static_cast<std::size_t>(n) + 1);
  ASSERT_EQ(platform::magnitude(src, magnitudes.data(), n), platform::Status::ok);
  ASSERT_EQ(platform::phase(src, phases.data(), n), platform::Status::ok);
  ASSERT_EQ(platform::polarToCartesian(magnitudes.data(), phases.data(), dst, n), platform::Status::ok);
}

// Bit for bit, NaN payloads included.
bool sameBits(const Complex* a, const Complex* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(Complex)) == 0;
}

class PolarRoundTripTest : public VariantTest {};

TEST_P(PolarRoundTripTest, MatchesTheSeparateKernelsBitForBit) {
  const std::vector<Complex> values = testValues();
  const Complex guard(-7.0f, 7.0f);
  for (const bool flush : {true, false}) {
    const FloatModes modes(flush);
    for (const int offset : {0, 1}) {
      for (int n = 0; n <= 200; n = n < 70 ? n + 1 : n + 43) {
        for (const int start : {0, 77, 300}) {
          SCOPED_TRACE(testing::Message() << "flush " << flush << ", offset " << offset << ", n " << n
                                          << ", from value " << start);
          const Complex* src = values.data() + start;
          std::vector<Complex> expected(static_cast<std::size_t>(n + offset + 1), guard);
          std::vector<Complex> actual = expected;
          separately(src, expected.data() + offset, n);
          ASSERT_EQ(platform::polarRoundTrip(src, actual.data() + offset, n), platform::Status::ok);
          EXPECT_TRUE(sameBits(actual.data(), expected.data(), actual.size()));

          std::vector<Complex> inPlace(values.begin() + start, values.begin() + start + n);
          ASSERT_EQ(platform::polarRoundTrip(inPlace.data(), inPlace.data(), n), platform::Status::ok);
          EXPECT_TRUE(sameBits(inPlace.data(), expected.data() + offset, inPlace.size()));
        }
      }
    }
  }
}

TEST_P(PolarRoundTripTest, ChecksItsArguments) {
  Complex value(1.0f, 0.0f);
  EXPECT_EQ(platform::polarRoundTrip(nullptr, &value, 1), platform::Status::nullPointer);
  EXPECT_EQ(platform::polarRoundTrip(&value, nullptr, 1), platform::Status::nullPointer);
  EXPECT_EQ(platform::polarRoundTrip(nullptr, nullptr, 0), platform::Status::ok);
  EXPECT_EQ(value, Complex(1.0f, 0.0f));
}

INSTANTIATE_TEST_SUITE_P(Variants, PolarRoundTripTest, everyVariant(), variantTestName);

}  // namespace
}  // namespace orvan::test
