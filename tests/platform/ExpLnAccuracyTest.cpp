// exp and ln of every variant against double precision: within 2 ulp of the
// correctly rounded float over a dense sweep of the whole float range, with
// every float in the windows where the algorithms switch or the results leave
// the normal range, in both floating-point modes.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "AccuracyTesting.h"
#include "platform/Kernels.h"

namespace orvan::platform {
namespace {

constexpr double kLn2 = 0.693147180559945309417232121458;

// The true value in double. Computed with both modes off, so that subnormal
// arguments are not read as 0 on the way to double.
double trueExp(float x) { return std::exp(double(x)); }
double trueLn(float x) {
  const std::uint32_t b = bitsOf(x);
  if (b > 0 && b < 0x00800000) return std::log(double(b)) - 149 * kLn2;  // subnormal: b = x 2^149
  return std::log(double(x));
}

struct Function {
  const char* name;
  Status (*kernel)(const float*, float*, int);
  double (*truth)(float);
  std::vector<float> inputs;
};

// Checks one function on every input, with the modes on or off.
void expectWithinTwoUlp(const Function& f, bool flushDenormals) {
  std::vector<double> truth(f.inputs.size());
  {
    FloatModes exact(false);
    for (std::size_t i = 0; i < f.inputs.size(); ++i) truth[i] = f.truth(f.inputs[i]);
  }
  std::vector<float> actual(f.inputs.size());
  {
    FloatModes modes(flushDenormals);
    ASSERT_EQ(f.kernel(f.inputs.data(), actual.data(), int(actual.size())), Status::ok);
  }
  expectResultsWithinTwoUlp(std::string(f.name) + (flushDenormals ? "_ftz" : ""), truth, actual,
                            flushDenormals, [&](std::size_t i) {
                              std::ostringstream text;
                              text << "(" << std::hexfloat << f.inputs[i] << ")";
                              return text.str();
                            });
}

class ExpLnAccuracyTest : public VariantTest {};

TEST_P(ExpLnAccuracyTest, ExpWithinTwoUlp) {
  // Windows: the overflow threshold, results crossing FLT_MIN and rounding
  // to 0, and the smallest arguments around 0.
  const Function f{"exp", exp, trueExp,
                   sweep({88.72283935546875f, -87.33654f, -103.97208f, 1e-30f, -1e-30f})};
  expectWithinTwoUlp(f, false);
  expectWithinTwoUlp(f, true);
}

TEST_P(ExpLnAccuracyTest, LnWithinTwoUlp) {
  // Windows: around 1, where the result is smallest; around sqrt(1/2), where
  // the reduction switches exponent; the subnormal and largest arguments.
  const Function f{"ln", ln, trueLn, sweep({1.0f, 0.70710677f, FLT_MIN, 1e-40f, FLT_MAX})};
  expectWithinTwoUlp(f, false);
  expectWithinTwoUlp(f, true);
}

// The special values, placed in whole vectors and in the tail of one call.
// Zeros, infinities and 1 must come out exactly; the rest within 2 ulp.
TEST_P(ExpLnAccuracyTest, SpecialValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = INFINITY;
  struct Case {
    float x, exp, ln;
  };
  const Case cases[] = {
      {nan, nan, nan},          {-nan, nan, nan},     {inf, inf, inf},           {-inf, 0.0f, nan},
      {0.0f, 1.0f, -inf},       {-0.0f, 1.0f, -inf},  {1.0f, 2.7182817f, 0.0f},  {-1.0f, 0.36787945f, nan},
      {89.0f, inf, 4.4886364f}, {-104.0f, 0.0f, nan}, {FLT_MAX, inf, 88.72284f}, {-FLT_MAX, 0.0f, nan},
  };
  const auto matches = [](float want, float got) {
    if (std::isnan(want)) return std::isnan(got);
    if (want == 0.0f || std::isinf(want) || want == 1.0f) return bitsOf(want) == bitsOf(got);
    return ulpDistance(want, got) <= 2;
  };
  const std::size_t count = std::size(cases);
  for (std::size_t repeat = 1; repeat <= 3; ++repeat) {
    // 12, 24 and 36 values: whole vectors and tails on both widths.
    std::vector<float> x, e(count * repeat), l(count * repeat);
    for (std::size_t r = 0; r < repeat; ++r)
      for (const Case& c : cases) x.push_back(c.x);
    ASSERT_EQ(exp(x.data(), e.data(), int(x.size())), Status::ok);
    ASSERT_EQ(ln(x.data(), l.data(), int(x.size())), Status::ok);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const Case& c = cases[i % count];
      EXPECT_TRUE(matches(c.exp, e[i])) << "exp(" << c.x << ") = " << e[i] << " at " << i;
      EXPECT_TRUE(matches(c.ln, l[i])) << "ln(" << c.x << ") = " << l[i] << " at " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, ExpLnAccuracyTest,
                         ::testing::Values(Variant::portable, Variant::avx2, Variant::avx512),
                         variantTestName);

}  // namespace
}  // namespace orvan::platform
