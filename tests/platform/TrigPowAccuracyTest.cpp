// cos, polarToCartesian, powConstant and phase of every variant against
// double precision: within 2 ulp of the correctly rounded float over dense
// sweeps of the float range, with every float in the windows where the
// algorithms switch or lose the most, in both floating-point modes. The true
// values come from the C library's double functions, whose argument reduction
// is exact for every argument. Then the special values of each, exactly, and
// the portable path against the C library's float functions bit for bit.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AccuracyTesting.h"
#include "platform/Kernels.h"

namespace orvan::platform {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = INFINITY;

std::string hex(float x) {
  std::ostringstream text;
  text << std::hexfloat << x;
  return text.str();
}

std::string arguments(float a, float b) { return "(" + hex(a) + ", " + hex(b) + ")"; }

// The floats next to k pi/2, where the argument reduction cancels the most.
float nearHalfPiTimes(double k) { return static_cast<float>(k * 1.5707963267948966); }

class TrigPowAccuracyTest : public VariantTest {};

TEST_P(TrigPowAccuracyTest, CosWithinTwoUlp) {
  // Windows: next to multiples of pi/2 up to 2^20 of them, and at 2^30,
  // where the vector paths hand the arguments over to the C library.
  const std::vector<float> xs =
      sweep({nearHalfPiTimes(1), nearHalfPiTimes(2), nearHalfPiTimes(3), nearHalfPiTimes(2000),
             nearHalfPiTimes(65537), nearHalfPiTimes(1 << 20), 0x1p30f, -0x1p30f});
  std::vector<double> truth(xs.size());
  {
    FloatModes exact(false);
    for (std::size_t i = 0; i < xs.size(); ++i) truth[i] = std::cos(valueOf(xs[i]));
  }
  for (bool flush : {false, true}) {
    std::vector<float> actual(xs.size());
    {
      FloatModes modes(flush);
      ASSERT_EQ(cos(xs.data(), actual.data(), int(xs.size())), Status::ok);
    }
    expectResultsWithinTwoUlp(flush ? "cos_ftz" : "cos", truth, actual, flush,
                              [&](std::size_t i) { return "(" + hex(xs[i]) + ")"; });
  }
}

// The phases of the cos sweep, each with one of a few magnitudes. Under
// denormals-are-zero a subnormal input counts as zero, so the true values are
// those of the inputs as the mode reads them.
TEST_P(TrigPowAccuracyTest, PolarToCartesianWithinTwoUlp) {
  const std::vector<float> phases =
      sweep({nearHalfPiTimes(1), nearHalfPiTimes(2), nearHalfPiTimes(65537), 0x1p30f, 1e-40f});
  const float someMagnitudes[] = {1.0f, -0.75f, 3e5f, 1e-3f, 2.5e-39f};
  std::vector<float> magnitudes(phases.size());
  for (std::size_t i = 0; i < phases.size(); ++i)
    magnitudes[i] = someMagnitudes[i % std::size(someMagnitudes)];
  for (bool flush : {false, true}) {
    std::vector<double> trueRe(phases.size()), trueIm(phases.size());
    {
      FloatModes exact(false);
      for (std::size_t i = 0; i < phases.size(); ++i) {
        const double m = valueOf(magnitudes[i], flush), theta = valueOf(phases[i], flush);
        trueRe[i] = m * std::cos(theta);
        trueIm[i] = m * std::sin(theta);
      }
    }
    std::vector<cfloat> actual(phases.size());
    {
      FloatModes modes(flush);
      ASSERT_EQ(polarToCartesian(magnitudes.data(), phases.data(), actual.data(), int(phases.size())),
                Status::ok);
    }
    std::vector<float> re(actual.size()), im(actual.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      re[i] = actual[i].real();
      im[i] = actual[i].imag();
    }
    const auto describe = [&](std::size_t i) { return arguments(magnitudes[i], phases[i]); };
    expectResultsWithinTwoUlp(flush ? "polarRe_ftz" : "polarRe", trueRe, re, flush, describe);
    expectResultsWithinTwoUlp(flush ? "polarIm_ftz" : "polarIm", trueIm, im, flush, describe);
  }
}

// Exponents of the sensitivity curve's range (-0.5276 to 1.117) and beyond,
// odd and even integers among them. Bases: the sweep of both signs, with
// windows around 1, the curve's offset 1e-12, the subnormal boundary and the
// top of the range. A subnormal base counts by its true value in both modes.
TEST_P(TrigPowAccuracyTest, PowConstantWithinTwoUlp) {
  const std::vector<float> xs = sweep({1.0f, 1e-12f, FLT_MIN, 3e-42f, FLT_MAX}, 8191);
  const float exponents[] = {-0.5276f, -0.0075f, 0.37f, 1.117f, 2.5f, 3.0f, -2.0f};
  for (std::size_t k = 0; k < std::size(exponents); ++k) {
    const float p = exponents[k];
    SCOPED_TRACE(::testing::Message() << "p = " << p);
    std::vector<double> truth(xs.size());
    {
      FloatModes exact(false);
      for (std::size_t i = 0; i < xs.size(); ++i) truth[i] = std::pow(valueOf(xs[i]), double(p));
    }
    for (bool flush : {false, true}) {
      std::vector<float> actual(xs.size());
      {
        FloatModes modes(flush);
        ASSERT_EQ(powConstant(xs.data(), p, actual.data(), int(xs.size())), Status::ok);
      }
      expectResultsWithinTwoUlp("pow" + std::to_string(k) + (flush ? "_ftz" : ""), truth, actual, flush,
                                [&](std::size_t i) { return "(" + hex(xs[i]) + ")"; });
    }
  }
}

// Pairs from a coarse grid of floats of both signs (zeros, subnormals,
// infinities and NaN among them), and pairs whose ratio sweeps every float
// around the points where the algorithm switches: |im / re| = 1 (which part
// is larger), tan(pi/8) (the reduction of the arc tangent's argument), and
// ratios so small that the result nears the float range's bottom.
TEST_P(TrigPowAccuracyTest, PhaseWithinTwoUlp) {
  std::vector<float> grid;
  addRange(grid, 0, 0x7f800000, 0x7f800000 / 700);
  addRange(grid, 0x80000000, 0xff800000, 0x7f800000 / 700);
  grid.insert(grid.end(), {kNaN, kInf, -kInf, 1e-40f, -3e-42f, FLT_MIN, FLT_MAX});
  std::vector<cfloat> z;
  for (float re : grid)
    for (float im : grid) z.emplace_back(re, im);
  for (float ratio : {1.0f, 0.41421357f, 2.4142137f, 0x1p-30f, 0x1p-120f}) {
    for (float re : {1.5f, -1.5f, 3e-38f, -7e30f}) {
      std::vector<float> ims;
      addWindow(ims, re * ratio, 1 << 13);
      addWindow(ims, -re * ratio, 1 << 13);
      for (float im : ims) z.emplace_back(re, im);
    }
  }
  std::vector<double> truth(z.size());
  {
    FloatModes exact(false);
    for (std::size_t i = 0; i < z.size(); ++i)
      truth[i] = std::atan2(valueOf(z[i].imag()), valueOf(z[i].real()));
  }
  for (bool flush : {false, true}) {
    std::vector<float> actual(z.size());
    {
      FloatModes modes(flush);
      ASSERT_EQ(phase(z.data(), actual.data(), int(z.size())), Status::ok);
    }
    expectResultsWithinTwoUlp(flush ? "phase_ftz" : "phase", truth, actual, flush,
                              [&](std::size_t i) { return arguments(z[i].real(), z[i].imag()); });
  }
}

// ---------------------------------------------------------------- special values

// Every case is run over 37 copies of its input, so that it lands in whole
// vectors of both widths and in a tail, and must come out with exactly the
// expected bits (any NaN for NaN).
constexpr int kCopies = 37;

bool exactly(float want, float got) {
  return std::isnan(want) ? std::isnan(got) : bitsOf(want) == bitsOf(got);
}

constexpr float kPi = 3.14159274f, kHalfPi = 1.57079637f, kQuarterPi = 0.785398185f;

TEST_P(TrigPowAccuracyTest, PhaseSpecialValues) {
  const struct {
    float re, im, expected;
  } cases[] = {
      {0.0f, 0.0f, 0.0f},          {0.0f, -0.0f, -0.0f},         {-0.0f, 0.0f, kPi},
      {-0.0f, -0.0f, -kPi},        {-1.0f, 0.0f, kPi},           {-1.0f, -0.0f, -kPi},
      {1.0f, -0.0f, -0.0f},        {0.0f, 1.0f, kHalfPi},        {-0.0f, -1.0f, -kHalfPi},
      {kInf, 1.0f, 0.0f},          {kInf, -1.0f, -0.0f},         {-kInf, 1.0f, kPi},
      {-kInf, -1.0f, -kPi},        {1.0f, kInf, kHalfPi},        {-1.0f, -kInf, -kHalfPi},
      {kInf, kInf, kQuarterPi},    {kInf, -kInf, -kQuarterPi},   {-kInf, kInf, 2.3561945f},
      {-kInf, -kInf, -2.3561945f}, {kNaN, 1.0f, kNaN},           {1.0f, kNaN, kNaN},
      {kNaN, kInf, kNaN},          {1e-40f, 1e-40f, kQuarterPi}, {-1e-40f, 0.0f, kPi},
      {3.0f, 3.0f, kQuarterPi},    {-2.0f, 2.0f, 2.3561945f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(arguments(c.re, c.im));
    const std::vector<cfloat> z(kCopies, cfloat(c.re, c.im));
    std::vector<float> result(kCopies);
    ASSERT_EQ(phase(z.data(), result.data(), kCopies), Status::ok);
    for (int i = 0; i < kCopies; ++i)
      EXPECT_TRUE(exactly(c.expected, result[i])) << hex(result[i]) << " at " << i;
  }
}

TEST_P(TrigPowAccuracyTest, CosAndPolarToCartesianSpecialValues) {
  const struct {
    float x, expected;
  } cosCases[] = {{0.0f, 1.0f},  {-0.0f, 1.0f}, {1e-40f, 1.0f}, {kInf, kNaN},
                  {-kInf, kNaN}, {kNaN, kNaN},  {kPi, -1.0f}};
  for (const auto& c : cosCases) {
    SCOPED_TRACE(hex(c.x));
    const std::vector<float> x(kCopies, c.x);
    std::vector<float> result(kCopies);
    ASSERT_EQ(cos(x.data(), result.data(), kCopies), Status::ok);
    for (int i = 0; i < kCopies; ++i)
      EXPECT_TRUE(exactly(c.expected, result[i])) << hex(result[i]) << " at " << i;
  }
  const struct {
    float m, theta, re, im;
  } polarCases[] = {{2.0f, 0.0f, 2.0f, 0.0f}, {2.0f, -0.0f, 2.0f, -0.0f}, {-0.0f, 0.0f, -0.0f, -0.0f},
                    {0.0f, kInf, kNaN, kNaN}, {kInf, 0.0f, kInf, kNaN},   {kNaN, 0.0f, kNaN, kNaN},
                    {1.0f, kNaN, kNaN, kNaN}};
  for (const auto& c : polarCases) {
    SCOPED_TRACE(arguments(c.m, c.theta));
    const std::vector<float> m(kCopies, c.m), theta(kCopies, c.theta);
    std::vector<cfloat> result(kCopies);
    ASSERT_EQ(polarToCartesian(m.data(), theta.data(), result.data(), kCopies), Status::ok);
    for (int i = 0; i < kCopies; ++i) {
      EXPECT_TRUE(exactly(c.re, result[i].real())) << hex(result[i].real()) << " at " << i;
      EXPECT_TRUE(exactly(c.im, result[i].imag())) << hex(result[i].imag()) << " at " << i;
    }
  }
}

// powf's rules for zeros, infinities, NaN, negative bases and integer
// exponents, exact powers, and a subnormal base by its true value.
TEST_P(TrigPowAccuracyTest, PowConstantSpecialValues) {
  const struct {
    float x, p, expected;
  } cases[] = {
      // p = 0 and x = 1 give 1 whatever the other is.
      {kNaN, 0.0f, 1.0f},
      {kInf, -0.0f, 1.0f},
      {-3.0f, 0.0f, 1.0f},
      {1.0f, kNaN, 1.0f},
      {1.0f, -kInf, 1.0f},
      {1.0f, -7.5f, 1.0f},
      // Zeros: signed results for odd integer p only.
      {0.0f, 0.5f, 0.0f},
      {-0.0f, 0.5f, 0.0f},
      {0.0f, -0.5f, kInf},
      {-0.0f, -0.5f, kInf},
      {-0.0f, 3.0f, -0.0f},
      {-0.0f, -3.0f, -kInf},
      {-0.0f, 2.0f, 0.0f},
      {-0.0f, -2.0f, kInf},
      // Infinities, likewise.
      {kInf, 0.5f, kInf},
      {kInf, -0.5f, 0.0f},
      {-kInf, 3.0f, -kInf},
      {-kInf, -3.0f, -0.0f},
      {-kInf, 0.5f, kInf},
      {-kInf, -2.0f, 0.0f},
      // Negative finite bases: NaN unless p is an integer.
      {-2.0f, 0.5f, kNaN},
      {-2.0f, 3.0f, -8.0f},
      {-2.0f, -2.0f, 0.25f},
      {-1.0f, 3.0f, -1.0f},
      {-1.0f, 0.5f, kNaN},
      {-1.0f, kInf, 1.0f},
      {-1.0f, kNaN, kNaN},
      {-3e-42f, 0.5f, kNaN},
      // NaN and infinite p.
      {kNaN, 0.5f, kNaN},
      {2.0f, kNaN, kNaN},
      {0.0f, kNaN, kNaN},
      {0.5f, kInf, 0.0f},
      {2.0f, kInf, kInf},
      {0.5f, -kInf, kInf},
      {2.0f, -kInf, 0.0f},
      {0.0f, -kInf, kInf},
      {-kInf, kInf, kInf},
      // Exact powers, the curve's offset to the power 0, subnormal bases.
      {4.0f, 0.5f, 2.0f},
      {0.25f, -0.5f, 2.0f},
      {16.0f, 0.25f, 2.0f},
      {2.0f, 10.0f, 1024.0f},
      {1e-12f, 0.0f, 1.0f},
      {0x1p-140f, 0.5f, 0x1p-70f},
      {0x1p-140f, -0.5f, 0x1p70f},
      {-0x1p-140f, 3.0f, -0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(arguments(c.x, c.p));
    const std::vector<float> x(kCopies, c.x);
    std::vector<float> result(kCopies);
    ASSERT_EQ(powConstant(x.data(), c.p, result.data(), kCopies), Status::ok);
    for (int i = 0; i < kCopies; ++i)
      EXPECT_TRUE(exactly(c.expected, result[i])) << hex(result[i]) << " at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(All, TrigPowAccuracyTest,
                         ::testing::Values(Variant::portable, Variant::avx2, Variant::avx512),
                         variantTestName);

// The portable path is what the processor computed with the C library before
// these kernels had vector variants, and must stay so to the bit: atan2f,
// cosf, powf and magnitude * cosf, magnitude * sinf, for normal arguments.
TEST(TrigPowPortableTest, PortablePathIsTheCLibrarysFloatFunctions) {
  ASSERT_TRUE(forceVariant(Variant::portable));
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> uniform(-400.0f, 400.0f);
  const int n = 20000;
  std::vector<float> a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = uniform(random);
    b[i] = uniform(random) * (i % 3 == 0 ? 1e-3f : 1.0f);
  }
  std::vector<cfloat> z(n), polar(n);
  for (int i = 0; i < n; ++i) z[i] = cfloat(a[i], b[i]);
  std::vector<float> phases(n), cosines(n), powers(n);
  const float p = -0.37f;
  ASSERT_EQ(phase(z.data(), phases.data(), n), Status::ok);
  ASSERT_EQ(cos(a.data(), cosines.data(), n), Status::ok);
  ASSERT_EQ(powConstant(b.data(), p, powers.data(), n), Status::ok);
  ASSERT_EQ(polarToCartesian(a.data(), b.data(), polar.data(), n), Status::ok);
  forceVariant(defaultVariant());
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(arguments(a[i], b[i]));
    ASSERT_TRUE(exactly(std::atan2(b[i], a[i]), phases[i]));
    ASSERT_TRUE(exactly(std::cos(a[i]), cosines[i]));
    ASSERT_TRUE(exactly(std::pow(b[i], p), powers[i]));
    ASSERT_TRUE(exactly(a[i] * std::cos(b[i]), polar[i].real()));
    ASSERT_TRUE(exactly(a[i] * std::sin(b[i]), polar[i].imag()));
  }
}

}  // namespace
}  // namespace orvan::platform
