/*
 * Checks the single-precision real and complex FFT plans against double-precision references. Up
 * to 256 points the reference is a direct O(N^2) sum; above that it is an iterative radix-2
 * transform, which is itself checked against the direct sum. Results are compared by relative RMS
 * error, so the tolerance does not depend on signal scale. The parameterised test runs once per
 * variant. For variants other than portable it recomputes every result after
 * forceVariant(Variant::portable) and restores the variant before the next size. Further tests
 * cover the round trip, one-point plans and refused sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Fft.h"
#include "support/VariantTesting.h"

namespace orvan::platform {

namespace {

using cdouble = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// --- double-precision references ---------------------------------------------

// Direct O(N^2) sum; sign -1 forward, +1 inverse. Small sizes only.
std::vector<cdouble> directDft(const std::vector<cdouble>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<cdouble> y(n);
  for (std::size_t k = 0; k < n; ++k) {
    cdouble sum = 0.0;
    // The index (k * j) % n is reduced before scaling, so the angle's magnitude stays below 2 pi.
    // For n = 8, k = 3, j = 5 the angle uses 15 % 8 = 7.
    for (std::size_t j = 0; j < n; ++j)
      sum += x[j] * std::polar(1.0, sign * 2.0 * kPi * double((k * j) % n) / n);
    y[k] = sum;
  }
  return y;
}

// Iterative radix-2 FFT in double with every twiddle computed directly.
std::vector<cdouble> referenceFft(std::vector<cdouble> x, int sign) {
  const std::size_t n = x.size();
  // Puts x in bit-reversed order: j tracks i with its bits reversed, advanced by carrying from the
  // top bit down. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6. Swapping only when i < j
  // exchanges each pair once. This relies on n being a power of two.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    // k is outside start, so each twiddle of a stage is computed once and used by every block of
    // length len.
    for (std::size_t k = 0; k < len / 2; ++k) {
      const cdouble w = std::polar(1.0, sign * 2.0 * kPi * double(k) / double(len));
      for (std::size_t start = 0; start < n; start += len) {
        const cdouble a = x[start + k], b = x[start + k + len / 2] * w;
        x[start + k] = a + b;
        x[start + k + len / 2] = a - b;
      }
    }
  }
  return x;
}

std::vector<cdouble> reference(const std::vector<cdouble>& x, int sign) {
  // Caps the direct sum at 256 * 256 products per call; larger sizes take the N log N path.
  return x.size() <= 256 ? directDft(x, sign) : referenceFft(x, sign);
}

// sqrt(sum |got - want|^2 / sum |want|^2)
template <typename Got, typename Want>
double relativeRmsError(const Got& got, const Want& want, std::size_t n) {
  // Got and Want only need indexing and conversion to cdouble, so float and double vectors compare
  // alike. An all-zero want gives 0/0, a NaN, which fails any EXPECT_LT.
  double error = 0.0, energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    error += std::norm(cdouble(got[i]) - cdouble(want[i]));
    energy += std::norm(cdouble(want[i]));
  }
  return std::sqrt(error / energy);
}

// --- variants ----------------------------------------------------------------

class FftVariantTest : public test::VariantTest {};

// Instantiates FftVariantTest once per value of test::everyVariant, naming each case with
// test::variantTestName.
INSTANTIATE_TEST_SUITE_P(Variants, FftVariantTest, test::everyVariant(), test::variantTestName);

// --- tests -------------------------------------------------------------------

TEST(FftTest, ReferenceFftAgreesWithTheDirectSum) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cdouble> x(64);
  for (cdouble& v : x) v = {u(rng), u(rng)};
  for (int sign : {-1, 1}) EXPECT_LT(relativeRmsError(referenceFft(x, sign), directDft(x, sign), 64), 1e-13);
}

// Every size from 2 to 65536, forward and inverse, real and complex; a vector
// path is also held against the portable one.
TEST_P(FftVariantTest, AccuracyAgainstDoublePrecision) {
  const Variant variant = GetParam();
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // n runs through 16 powers of two. bins counts the non-redundant bins of a real input, 0 through
  // n/2; for n = 8 that is 5.
  for (int n = 2; n <= 65536; n *= 2) {
    SCOPED_TRACE("N=" + std::to_string(n));
    const int bins = n / 2 + 1;

    // Real forward.
    std::vector<float> real(n);
    for (float& v : real) v = u(rng);
    std::vector<cdouble> realAsComplex(real.begin(), real.end());
    // The full complex reference spectrum is computed, but only its first bins entries are
    // compared.
    const std::vector<cdouble> spectrum = reference(realAsComplex, -1);
    std::vector<cfloat> bins32(bins);
    RealFftPlan realPlan(n);
    realPlan.forward(real.data(), bins32.data());
    EXPECT_LT(relativeRmsError(bins32, spectrum, bins), 1e-6) << "real forward";
    // For real input, bins 0 and n/2 are real, and the plan must write exact zeros there.
    EXPECT_EQ(bins32[0].imag(), 0.0f);
    EXPECT_EQ(bins32[n / 2].imag(), 0.0f);

    // Real inverse of a random half spectrum; the imaginary parts of bins 0
    // and N/2 carry junk that must not reach the output.
    std::vector<cfloat> half(bins);
    for (cfloat& v : half) v = {u(rng), u(rng)};
    std::vector<cdouble> hermitian(n);
    for (int k = 0; k < bins; ++k) hermitian[k] = cdouble(half[k]);
    // The double reference gets a full Hermitian spectrum with real end bins, so its inverse is
    // purely real. The plan gets the raw half, junk imaginary parts included.
    hermitian[0].imag(0.0);
    hermitian[n / 2].imag(0.0);
    for (int k = 1; k < n / 2; ++k) hermitian[n - k] = std::conj(hermitian[k]);
    const std::vector<cdouble> signal = reference(hermitian, +1);
    std::vector<float> real32(n);
    realPlan.inverse(half.data(), real32.data());
    EXPECT_LT(relativeRmsError(real32, signal, n), 1e-6) << "real inverse";

    // Complex, both directions.
    std::vector<cfloat> values(n);
    for (cfloat& v : values) v = {u(rng), u(rng)};
    const std::vector<cdouble> values64(values.begin(), values.end());
    ComplexFftPlan complexPlan(n);
    std::vector<cfloat> forward32(n), inverse32(n);
    complexPlan.forward(values.data(), forward32.data());
    // Both directions read the same input, and neither is scaled by 1/n, matching reference with
    // sign +1.
    complexPlan.inverse(values.data(), inverse32.data());
    EXPECT_LT(relativeRmsError(forward32, reference(values64, -1), n), 1e-6) << "complex forward";
    EXPECT_LT(relativeRmsError(inverse32, reference(values64, +1), n), 1e-6) << "complex inverse";

    // The portable variant has nothing to be held against.
    if (variant == Variant::portable) continue;
    // The plans built under the tested variant are reused unchanged after the switch.
    forceVariant(Variant::portable);
    std::vector<cfloat> bins32Portable(bins), forwardPortable(n), inversePortable(n);
    std::vector<float> real32Portable(n);
    realPlan.forward(real.data(), bins32Portable.data());
    realPlan.inverse(half.data(), real32Portable.data());
    complexPlan.forward(values.data(), forwardPortable.data());
    complexPlan.inverse(values.data(), inversePortable.data());
    // Restored before the expectations and the next size, so every later iteration again runs the
    // parameter's variant.
    forceVariant(variant);
    EXPECT_LT(relativeRmsError(bins32, bins32Portable, bins), 1e-6) << "real forward vs portable";
    EXPECT_LT(relativeRmsError(real32, real32Portable, n), 1e-6) << "real inverse vs portable";
    EXPECT_LT(relativeRmsError(forward32, forwardPortable, n), 1e-6) << "complex forward vs portable";
    EXPECT_LT(relativeRmsError(inverse32, inversePortable, n), 1e-6) << "complex inverse vs portable";
  }
}

// Forward then inverse gives N times the input; the input is only read.
TEST_P(FftVariantTest, RoundTripScalesByTheLengthAndLeavesTheInput) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n : {4, 128, 1024}) {
    SCOPED_TRACE("N=" + std::to_string(n));
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    const std::vector<float> original = x;
    std::vector<cfloat> spectrum(n / 2 + 1);
    std::vector<float> back(n);
    RealFftPlan plan(n);
    plan.forward(x.data(), spectrum.data());
    // Kept to show that inverse does not write to its spectrum input.
    const std::vector<cfloat> spectrumCopy = spectrum;
    plan.inverse(spectrum.data(), back.data());
    EXPECT_EQ(x, original);
    EXPECT_EQ(spectrum, spectrumCopy);
    // The output is n times the input, so the tolerance grows with n; for n = 1024 it is about
    // 0.01.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], n * original[i], n * 1e-5f) << i;
  }
}

TEST(FftTest, OnePointTransformsAreIdentities) {
  RealFftPlan real(1);
  const float x = 2.5f;
  cfloat bin;
  real.forward(&x, &bin);
  EXPECT_EQ(bin, cfloat(2.5f, 0.0f));
  const cfloat junk(-1.5f, 9.0f);
  float back = 0.0f;
  // A one-point inverse ignores the imaginary part of bin 0, so the 9.0 in junk is dropped and
  // back is -1.5.
  real.inverse(&junk, &back);
  EXPECT_EQ(back, -1.5f);

  ComplexFftPlan complex(1);
  cfloat y;
  // The only twiddle of a one-point complex transform is 1, so both directions copy their input.
  complex.forward(&junk, &y);
  EXPECT_EQ(y, junk);
  complex.inverse(&junk, &y);
  EXPECT_EQ(y, junk);
}

TEST(FftTest, SizesThatAreNotPowersOfTwoAreRefused) {
  // Covers zero, a negative size, odd sizes and even sizes that are not powers of two, one of them
  // just below 65536.
  for (int n : {0, -4, 3, 12, 1000, 65535}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(RealFftPlan{n}, std::invalid_argument);
    EXPECT_THROW(ComplexFftPlan{n}, std::invalid_argument);
  }
  // The message must name the refused size. The throw itself is already checked above, so this
  // block only inspects the text.
  try {
    RealFftPlan plan(1000);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("1000"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orvan::platform
