// exp and ln of every variant against double precision: within 2 ulp of the
// correctly rounded float over a dense sweep of the whole float range, with
// every float in the windows where the algorithms switch or the results leave
// the normal range, in both floating-point modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "VariantTesting.h"
#include "platform/Kernels.h"

namespace orvan::platform {
namespace {

float fromBits(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}

std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

std::int64_t ulpDistance(float x, float y) {
  const auto ordered = [](float v) {
    const std::int64_t b = bitsOf(v);
    return (b & 0x80000000) ? -(b & 0x7fffffff) : b;
  };
  return std::llabs(ordered(x) - ordered(y));
}

constexpr double kLn2 = 0.693147180559945309417232121458;

// The true value in double. Computed with both modes off, so that subnormal
// arguments are not read as 0 on the way to double.
double trueExp(float x) { return std::exp(double(x)); }
double trueLn(float x) {
  const std::uint32_t b = bitsOf(x);
  if (b > 0 && b < 0x00800000) return std::log(double(b)) - 149 * kLn2;  // subnormal: b = x 2^149
  return std::log(double(x));
}

// Every float from `from` to `to` (bit patterns, same sign) in `step`s.
void addRange(std::vector<float>& xs, std::uint32_t from, std::uint32_t to, std::uint32_t step = 1) {
  for (std::uint64_t b = from; b <= to; b += step) xs.push_back(fromBits(std::uint32_t(b)));
}
void addWindow(std::vector<float>& xs, float centre, std::uint32_t halfWidth) {
  const std::uint32_t c = bitsOf(centre) & 0x7fffffff, sign = bitsOf(centre) & 0x80000000;
  const std::uint32_t lo = c > halfWidth ? c - halfWidth : 0;
  for (std::uint32_t b = lo; b <= c + halfWidth; ++b) xs.push_back(fromBits(b | sign));
}

// Every 4093rd float of both signs (a prime step, so the low mantissa bits
// vary too; all exponents, infinities and NaNs included) plus the windows.
std::vector<float> sweep(std::initializer_list<float> windowCentres) {
  std::vector<float> xs;
  addRange(xs, 0, 0x7fffffff, 4093);
  addRange(xs, 0x80000000, 0xffffffff, 4093);
  xs.insert(xs.end(), {INFINITY, -INFINITY});
  for (float c : windowCentres) addWindow(xs, c, 1 << 14);
  return xs;
}

struct Function {
  const char* name;
  Status (*kernel)(const float*, float*, int);
  double (*truth)(float);
  std::vector<float> inputs;
};

// Checks one function on every input, with the modes on or off. Under
// flush-to-zero a result whose true value lies below FLT_MIN may be 0:
// the mode exists to make it so.
void expectWithinTwoUlp(const Function& f, bool flushDenormals) {
  std::vector<float> expected(f.inputs.size());
  std::vector<double> truth(f.inputs.size());
  {
    FloatModes exact(false);
    for (std::size_t i = 0; i < f.inputs.size(); ++i) {
      truth[i] = f.truth(f.inputs[i]);
      expected[i] = static_cast<float>(truth[i]);
    }
  }
  std::vector<float> actual(f.inputs.size());
  {
    FloatModes modes(flushDenormals);
    ASSERT_EQ(f.kernel(f.inputs.data(), actual.data(), int(actual.size())), Status::ok);
  }
  std::int64_t worst = 0;
  int failures = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const float x = f.inputs[i], want = expected[i], got = actual[i];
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
      ADD_FAILURE() << f.name << "(" << std::hexfloat << x << ") = " << got << ", expected " << want;
    }
  }
  EXPECT_EQ(failures, 0);
  ::testing::Test::RecordProperty(std::string(f.name) + (flushDenormals ? "_ftz" : "") + "_max_ulp",
                                  int(worst));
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
