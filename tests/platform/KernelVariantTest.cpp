// Every dispatched kernel on every vector variant this CPU runs, against the
// portable one: lengths around the vector widths, misaligned starts, and guard
// elements on both sides of every array that must come back untouched.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/KernelTable.h"
#include "platform/Kernels.h"
#include "support/VariantTesting.h"

namespace orvan::platform {
namespace {

using test::VariantTest;
using test::variantTestName;

constexpr int kLengths[] = {0, 1, 7, 16, 1000};
constexpr int kOffsets[] = {0, 1, 3};  // in floats: 4 and 12 bytes off a vector boundary
constexpr int kGuard = 40;             // more than the widest vector, in floats

template <typename T>
std::int64_t bitsOf(T x) {
  if constexpr (sizeof(T) == 4) {
    std::int32_t b;
    std::memcpy(&b, &x, 4);
    return b;
  } else {
    std::int64_t b;
    std::memcpy(&b, &x, 8);
    return b;
  }
}

// Distance in representable floats (0 between +0 and -0).
std::int64_t ulpDistance(float x, float y) {
  const auto ordered = [](float v) {
    const std::int64_t b = bitsOf(v);
    return b < 0 ? -(b & 0x7fffffff) : b;
  };
  return std::llabs(ordered(x) - ordered(y));
}

// Exact means the same bits, except that any NaN matches any NaN and that,
// as the tests run with denormals-are-zero on, a subnormal matches the zero of
// its sign it stands for (a kernel may pass it through either way).
template <typename T>
bool sameValue(T expected, T actual) {
  if (std::isnan(expected) || std::isnan(actual)) return std::isnan(expected) && std::isnan(actual);
  const auto tiny = [](T x) { return std::fabs(x) < std::numeric_limits<T>::min(); };
  if (tiny(expected) && tiny(actual)) return std::signbit(expected) == std::signbit(actual);
  return bitsOf(expected) == bitsOf(actual);
}

const float kSpecials[] = {std::numeric_limits<float>::quiet_NaN(),
                           INFINITY,
                           -INFINITY,
                           0.0f,
                           -0.0f,
                           FLT_MAX,
                           -FLT_MAX,
                           FLT_MIN,
                           1e-40f,  // subnormal
                           -3e-42f};

// Values in [lo, hi]; with specials, every eleventh one is one of the above.
std::vector<float> makeData(std::size_t size, unsigned seed, float lo, float hi, bool specials) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(lo, hi);
  std::vector<float> data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = (specials && i % 11 == 5) ? kSpecials[(i / 11) % std::size(kSpecials)] : uniform(random);
  }
  return data;
}

// ---------------------------------------------------------------- element-wise kernels

enum class Check {
  exact,  // same bits
  ulps,   // within 2 ulp (both results are within 1 ulp of the true value)
  fused,  // fused multiply-add: within 2 FLT_EPSILON of the magnitude of the terms
};

// One element-wise kernel over float arrays a and b (inputs) and dst (read by
// the accumulating kernels, then written). Complex arrays are interleaved.
struct ElementCase {
  const char* name;
  int inWidth;   // floats per input element: 1 real, 2 complex
  int outWidth;  // floats per output element
  Check check;
  bool specials;  // inputs include NaN, infinities, zeros and subnormals
  float lo, hi;   // range of the other inputs
  Status (*run)(const float* a, const float* b, float* dst, int n);
  // For Check::fused: the summed magnitude of the terms that make output float j.
  double (*terms)(const float* a, const float* b, const float* dst, int j) = nullptr;
};

const cfloat* complexOf(const float* p) { return reinterpret_cast<const cfloat*>(p); }
cfloat* complexOf(float* p) { return reinterpret_cast<cfloat*>(p); }

double productTerm(const float* a, const float* b, const float* dst, int j) {
  return std::fabs(double(dst[j])) + std::fabs(double(a[j]) * b[j]);
}

double constantProductTerm(const float* a, const float*, const float* dst, int j) {
  return std::fabs(double(dst[j])) + std::fabs(double(a[j]) * -1.75);
}

// Both products of a complex product's part j (j even: real, odd: imaginary).
double complexTerms(const float* a, const float* b, int j) {
  const int k = j & ~1;
  return j % 2 == 0 ? std::fabs(double(a[k]) * b[k]) + std::fabs(double(a[k + 1]) * b[k + 1])
                    : std::fabs(double(a[k]) * b[k + 1]) + std::fabs(double(a[k + 1]) * b[k]);
}

const float kConstantPair[] = {0.625f, -1.25f};

const ElementCase kElementCases[] = {
    {"set", 1, 1, Check::exact, false, 0, 1,
     [](const float*, const float*, float* d, int n) { return set(-2.5f, d, n); }},
    {"setToZero", 1, 1, Check::exact, false, 0, 1,
     [](const float*, const float*, float* d, int n) { return setToZero(d, n); }},
    {"add", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float* b, float* d, int n) { return add(a, b, d, n); }},
    {"subtract", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float* b, float* d, int n) { return subtract(a, b, d, n); }},
    {"multiply", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float* b, float* d, int n) { return multiply(a, b, d, n); }},
    {"divide", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float* b, float* d, int n) { return divide(a, b, d, n); }},
    {"constantAdd", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return constantAdd(a, 0.375f, d, n); }},
    {"constantMultiply", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return constantMultiply(a, -1.75f, d, n); }},
    {"constantMultiplyAndAdd", 1, 1, Check::fused, false, -4, 4,
     [](const float* a, const float*, float* d, int n) { return constantMultiplyAndAdd(a, -1.75f, d, n); },
     constantProductTerm},
    {"multiplyAdd", 1, 1, Check::fused, false, -4, 4,
     [](const float* a, const float* b, float* d, int n) { return multiplyAdd(a, b, d, n); }, productTerm},
    {"thresholdBelow", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return thresholdBelow(a, d, 0.5f, -9.0f, n); }},
    {"thresholdAbove", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return thresholdAbove(a, d, 0.5f, 9.0f, n); }},
    {"clamp", 1, 1, Check::exact, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return clamp(a, d, -1.0f, 2.0f, n); }},
    // Zero is among the specials, so clamping around it shows how ±0 and subnormals pass.
    {"clampAroundZero", 1, 1, Check::exact, true, -1e-30f, 1e-30f,
     [](const float* a, const float*, float* d, int n) { return clamp(a, d, -0.0f, 1e-38f, n); }},
    {"exp", 1, 1, Check::ulps, true, -100, 100,
     [](const float* a, const float*, float* d, int n) { return exp(a, d, n); }},
    {"ln", 1, 1, Check::ulps, true, 0, 100,
     [](const float* a, const float*, float* d, int n) { return ln(a, d, n); }},
    {"cos", 1, 1, Check::ulps, true, -10, 10,
     [](const float* a, const float*, float* d, int n) { return cos(a, d, n); }},
    // Around 2^16 pi, where the processor's raised cosine can reach.
    {"cosMidArguments", 1, 1, Check::ulps, true, -3e5f, 3e5f,
     [](const float* a, const float*, float* d, int n) { return cos(a, d, n); }},
    // Mostly beyond 2^30, where the vector paths hand arguments to the C
    // library, mixed with arguments they keep.
    {"cosLargeArguments", 1, 1, Check::ulps, true, -3e9f, 3e9f,
     [](const float* a, const float*, float* d, int n) { return cos(a, d, n); }},
    // Negative bases among the specials give NaN, or keep their sign for odd p.
    {"powConstant", 1, 1, Check::ulps, true, 0, 100,
     [](const float* a, const float*, float* d, int n) { return powConstant(a, 0.37f, d, n); }},
    {"powConstantNegative", 1, 1, Check::ulps, true, 0, 4,
     [](const float* a, const float*, float* d, int n) { return powConstant(a, -0.5276f, d, n); }},
    {"powConstantOddInteger", 1, 1, Check::ulps, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return powConstant(a, 3.0f, d, n); }},
    {"powConstantEvenInteger", 1, 1, Check::ulps, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return powConstant(a, -2.0f, d, n); }},
    {"powConstantNegativeBases", 1, 1, Check::ulps, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return powConstant(a, 1.12f, d, n); }},
    {"setComplex", 2, 2, Check::exact, false, 0, 1,
     [](const float*, const float*, float* d, int n) { return set(cfloat(1.5f, -0.5f), complexOf(d), n); }},
    {"setToZeroComplex", 2, 2, Check::exact, false, 0, 1,
     [](const float*, const float*, float* d, int n) { return setToZero(complexOf(d), n); }},
    {"addComplex", 2, 2, Check::exact, true, -4, 4,
     [](const float* a, const float* b, float* d,
        int n) { return add(complexOf(a), complexOf(b), complexOf(d), n); }},
    {"subtractComplex", 2, 2, Check::exact, true, -4, 4,
     [](const float* a, const float* b, float* d,
        int n) { return subtract(complexOf(a), complexOf(b), complexOf(d), n); }},
    {"multiplyComplex", 2, 2, Check::fused, false, -4, 4,
     [](const float* a, const float* b, float* d, int n) {
       return multiply(complexOf(a), complexOf(b), complexOf(d), n);
     },
     [](const float* a, const float* b, const float*, int j) { return complexTerms(a, b, j); }},
    {"multiplyComplexConstant", 2, 2, Check::fused, false, -4, 4,
     [](const float* a, const float*, float* d, int n) {
       return constantMultiply(complexOf(a), cfloat(kConstantPair[0], kConstantPair[1]), complexOf(d), n);
     },
     [](const float* a, const float*, const float*, int j) {
       return complexTerms(a + (j & ~1), kConstantPair, j % 2);
     }},
    {"magnitude", 2, 1, Check::exact, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return magnitude(complexOf(a), d, n); }},
    // Parts big enough that a float sum of squares would overflow.
    {"magnitudeHuge", 2, 1, Check::exact, false, -3e38f, 3e38f,
     [](const float* a, const float*, float* d, int n) { return magnitude(complexOf(a), d, n); }},
    {"phase", 2, 1, Check::ulps, true, -4, 4,
     [](const float* a, const float*, float* d, int n) { return phase(complexOf(a), d, n); }},
    // a: magnitudes, b: phases.
    {"polarToCartesian", 1, 2, Check::ulps, true, -4, 4,
     [](const float* a, const float* b, float* d, int n) { return polarToCartesian(a, b, complexOf(d), n); }},
    {"polarToCartesianLargePhases", 1, 2, Check::ulps, false, -3e9f, 3e9f,
     [](const float* a, const float* b, float* d, int n) { return polarToCartesian(a, b, complexOf(d), n); }},
};

struct ElementRun {
  std::vector<float> a, b, dst;
};

ElementRun makeInputs(const ElementCase& c, int offset, int n, unsigned seed) {
  const std::size_t inSize = offset + std::size_t(n) * c.inWidth + kGuard;
  const std::size_t outSize = offset + std::size_t(n) * c.outWidth + kGuard;
  return {makeData(inSize, seed, c.lo, c.hi, c.specials), makeData(inSize, seed + 1, c.lo, c.hi, c.specials),
          makeData(outSize, seed + 2, -4, 4, false)};
}

ElementRun runOn(Variant variant, const ElementCase& c, ElementRun run, int offset, int n) {
  EXPECT_TRUE(forceVariant(variant));
  EXPECT_EQ(c.run(run.a.data() + offset, run.b.data() + offset, run.dst.data() + offset, n), Status::ok);
  return run;
}

void expectSameRuns(const ElementCase& c, const ElementRun& initial, const ElementRun& expected,
                    const ElementRun& actual, int offset, int n) {
  int failures = 0;
  const auto report = [&](const char* array, std::size_t j, float want, float got) {
    if (++failures <= 5) ADD_FAILURE() << array << "[" << j << "]: expected " << want << ", got " << got;
  };
  for (std::size_t j = 0; j < initial.a.size(); ++j) {
    if (!sameValue(initial.a[j], actual.a[j])) report("a", j, initial.a[j], actual.a[j]);
    if (!sameValue(initial.b[j], actual.b[j])) report("b", j, initial.b[j], actual.b[j]);
  }
  const std::size_t end = offset + std::size_t(n) * c.outWidth;
  for (std::size_t j = 0; j < actual.dst.size(); ++j) {
    const float want = expected.dst[j], got = actual.dst[j];
    if (j < std::size_t(offset) || j >= end) {
      if (!sameValue(initial.dst[j], got)) report("dst guard", j, initial.dst[j], got);
      continue;
    }
    bool ok = sameValue(want, got);
    if (!ok && !std::isnan(want) && !std::isnan(got)) {
      if (c.check == Check::ulps) ok = ulpDistance(want, got) <= 2;
      if (c.check == Check::fused) {
        const double terms = c.terms(initial.a.data() + offset, initial.b.data() + offset,
                                     initial.dst.data() + offset, int(j) - offset);
        ok = std::fabs(double(want) - got) <= 2 * FLT_EPSILON * terms;
      }
    }
    if (!ok) report("dst", j, want, got);
  }
}

TEST_P(VariantTest, ElementWiseKernelsMatchPortable) {
  for (const ElementCase& c : kElementCases) {
    for (int n : kLengths) {
      for (int offset : kOffsets) {
        SCOPED_TRACE(::testing::Message() << c.name << " n=" << n << " offset=" << offset);
        const ElementRun initial = makeInputs(c, offset, n, 977u * n + offset);
        const ElementRun expected = runOn(Variant::portable, c, initial, offset, n);
        const ElementRun actual = runOn(GetParam(), c, initial, offset, n);
        expectSameRuns(c, initial, expected, actual, offset, n);
      }
    }
  }
}

// hypot's rule: an infinite part wins over a NaN in the other. Random data
// never pairs the two, so here they are, in whole vectors and in the tail.
TEST_P(VariantTest, MagnitudeOfInfinityBesideNaNIsInfinity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cfloat pattern[] = {{INFINITY, nan}, {nan, -INFINITY}, {nan, 1.0f}, {3.0f, 4.0f}, {-0.0f, 0.0f}};
  const float expected[] = {INFINITY, INFINITY, nan, 5.0f, 0.0f};
  std::vector<cfloat> src;
  for (int i = 0; i < 7; ++i) src.insert(src.end(), std::begin(pattern), std::end(pattern));
  std::vector<float> dst(src.size());
  ASSERT_EQ(magnitude(src.data(), dst.data(), int(src.size())), Status::ok);
  for (std::size_t i = 0; i < dst.size(); ++i) EXPECT_TRUE(sameValue(expected[i % 5], dst[i])) << i;
}

// dst may be the first source: callers add, scale and offset arrays in place.
// With dst starting as a copy of a, in place and out of place must agree.
TEST_P(VariantTest, InPlaceMatchesOutOfPlace) {
  for (const ElementCase& c : kElementCases) {
    if (c.inWidth != c.outWidth) continue;
    SCOPED_TRACE(c.name);
    const int n = 1000, offset = 1;
    ElementRun outOfPlace = makeInputs(c, offset, n, 4242);
    outOfPlace.dst = outOfPlace.a;
    ElementRun inPlace = outOfPlace;
    ASSERT_EQ(
        c.run(outOfPlace.a.data() + offset, outOfPlace.b.data() + offset, outOfPlace.dst.data() + offset, n),
        Status::ok);
    ASSERT_EQ(c.run(inPlace.a.data() + offset, inPlace.b.data() + offset, inPlace.a.data() + offset, n),
              Status::ok);
    for (std::size_t j = 0; j < inPlace.a.size(); ++j)
      ASSERT_TRUE(sameValue(outOfPlace.dst[j], inPlace.a[j])) << j;
  }
}

// ---------------------------------------------------------------- matrices

// Every value of a matrix multiply-add takes its terms in row order: the
// portable path as a multiply and an add each, a vector path as one fused
// multiply-add each, so both match a scalar loop bit for bit. Rows of x and
// dst have gaps after them that must stay untouched, and start off a vector
// boundary.
TEST_P(VariantTest, MatrixMultiplyAddSumsEveryValueInRowOrder) {
  for (int count : {1, 2, 3, 4, 5, 9}) {
    for (int rows : {1, 3, 48}) {
      for (int columns : {1, 7, 8, 9, 16, 17, 33}) {
        SCOPED_TRACE(::testing::Message() << "count=" << count << " rows=" << rows << " columns=" << columns);
        const std::ptrdiff_t xStride = rows + 3, dstStride = columns + 5, offset = 1;
        const unsigned seed = 101u * count + 7u * rows + columns;
        const std::vector<float> x = makeData(offset + count * xStride, seed, -4, 4, false);
        const std::vector<float> w = makeData(offset + rows * columns + kGuard, seed + 1, -4, 4, false);
        const std::vector<float> initial =
            makeData(offset + count * dstStride + kGuard, seed + 2, -4, 4, false);

        for (const Variant variant : {Variant::portable, GetParam()}) {
          const bool fused = variant != Variant::portable;
          std::vector<float> expected = initial, actual = initial;
          for (int i = 0; i < count; ++i)
            for (int c = 0; c < columns; ++c) {
              float& d = expected[offset + i * dstStride + c];
              for (int j = 0; j < rows; ++j) {
                const float a = w[offset + j * columns + c], b = x[offset + i * xStride + j];
                d = fused ? std::fma(a, b, d) : d + a * b;
              }
            }
          ASSERT_TRUE(forceVariant(variant));
          ASSERT_EQ(matrixMultiplyAdd(x.data() + offset, xStride, w.data() + offset, rows, columns,
                                      actual.data() + offset, dstStride, count),
                    Status::ok);
          for (std::size_t j = 0; j < actual.size(); ++j)
            ASSERT_TRUE(sameValue(expected[j], actual[j]))
                << variantName(variant) << " at " << j << ": " << expected[j] << " vs " << actual[j];
        }
      }
    }
  }
}

// ---------------------------------------------------------------- reductions and conversions

TEST_P(VariantTest, ReductionsMatchPortableUpToSummationOrder) {
  for (int n : kLengths) {
    for (int offset : kOffsets) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << offset);
      const unsigned seed = 31u * n + offset;
      // Mostly positive products, so that a lost or doubled term shows far
      // above the rounding of a reordered sum.
      const std::vector<float> a = makeData(offset + n, seed, -1, 4, false);
      const std::vector<float> b = makeData(offset + n, seed + 1, -1, 4, false);
      std::vector<double> da(offset + n), db(offset + n);
      for (int i = 0; i < offset + n; ++i) {
        da[i] = a[i] * (1.0 + 1e-9 * i);
        db[i] = b[i];
      }
      const float* pa = a.data() + offset;
      const float* pb = b.data() + offset;
      double sumAbs = 0.0, sumAbsDouble = 0.0;
      for (int i = 0; i < n; ++i) {
        sumAbs += std::fabs(double(pa[i]) * pb[i]);
        sumAbsDouble += std::fabs(da[offset + i] * db[offset + i]);
      }

      float norm[2], dot[2];
      double dotDouble[2];
      for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(forceVariant(run == 0 ? Variant::portable : GetParam()));
        norm[run] = dot[run] = -1.0f;
        dotDouble[run] = -1.0;
        ASSERT_EQ(normL2(pa, n, &norm[run]), Status::ok);
        ASSERT_EQ(dotProduct(pa, pb, n, &dot[run]), Status::ok);
        ASSERT_EQ(dotProduct(da.data() + offset, db.data() + offset, n, &dotDouble[run]), Status::ok);
      }
      // The norm sums exact squares in double: one float rounding apart at most.
      EXPECT_LE(ulpDistance(norm[0], norm[1]), 1) << norm[0] << " vs " << norm[1];
      // Any order of n additions is within n units of rounding of the terms' size.
      EXPECT_NEAR(dot[0], dot[1], (n + 1) * FLT_EPSILON * sumAbs);
      EXPECT_NEAR(dotDouble[0], dotDouble[1], (n + 1) * DBL_EPSILON * sumAbsDouble);
      if (n == 0) {
        EXPECT_EQ(norm[1], 0.0f);
        EXPECT_EQ(dot[1], 0.0f);
        EXPECT_EQ(dotDouble[1], 0.0);
      }
    }
  }
}

// NaN and infinity reach the sums of every lane, the tail lanes included.
TEST_P(VariantTest, ReductionsPropagateNaNAndInfinity) {
  for (int n : {7, 16, 1000}) {
    for (int at : {0, n / 2, n - 1}) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " at=" << at);
      std::vector<float> x(n, 1.0f);
      std::vector<double> xd(n, 1.0);
      float result;
      double resultDouble;
      x[at] = INFINITY;
      ASSERT_EQ(normL2(x.data(), n, &result), Status::ok);
      EXPECT_EQ(result, INFINITY);
      x[at] = NAN;
      xd[at] = NAN;
      ASSERT_EQ(dotProduct(x.data(), x.data(), n, &result), Status::ok);
      EXPECT_TRUE(std::isnan(result));
      ASSERT_EQ(dotProduct(xd.data(), xd.data(), n, &resultDouble), Status::ok);
      EXPECT_TRUE(std::isnan(resultDouble));
    }
  }
}

// Widening is exact and narrowing rounds to nearest in every variant, so the
// results match bit for bit, specials included.
TEST_P(VariantTest, ConversionsMatchPortable) {
  for (int n : kLengths) {
    for (int offset : kOffsets) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << offset);
      const std::size_t size = offset + n + kGuard;
      const std::vector<float> floats = makeData(size, 7u * n + offset, -1e6f, 1e6f, true);
      std::vector<double> doubles(size);
      std::mt19937 random(n + 3u * offset);
      std::uniform_real_distribution<double> uniform(-1e40, 1e40);  // beyond float range too
      for (std::size_t i = 0; i < size; ++i)
        doubles[i] = i % 3 == 0 ? double(floats[i]) + 1e-12 : uniform(random);

      std::vector<double> widened[2];
      std::vector<float> narrowed[2];
      for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(forceVariant(run == 0 ? Variant::portable : GetParam()));
        widened[run].assign(size, -7.0);
        narrowed[run].assign(size, -7.0f);
        ASSERT_EQ(convert(floats.data() + offset, widened[run].data() + offset, n), Status::ok);
        ASSERT_EQ(convert(doubles.data() + offset, narrowed[run].data() + offset, n), Status::ok);
      }
      for (std::size_t i = 0; i < size; ++i) {
        const bool inside = i >= std::size_t(offset) && i < std::size_t(offset + n);
        ASSERT_TRUE(sameValue(widened[0][i], widened[1][i])) << i;
        ASSERT_TRUE(sameValue(narrowed[0][i], narrowed[1][i])) << i;
        if (!inside) {
          ASSERT_EQ(widened[1][i], -7.0) << i;
          ASSERT_EQ(narrowed[1][i], -7.0f) << i;
        }
      }
    }
  }
}

// The dispatcher really switches: every kernel then runs through that
// variant's table.
TEST_P(VariantTest, ForcingInstallsTheVariantsTable) {
  EXPECT_EQ(activeVariant(), GetParam());
  EXPECT_EQ(activeKernels().variant, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Vector, VariantTest, ::testing::Values(Variant::avx2, Variant::avx512),
                         variantTestName);

}  // namespace
}  // namespace orvan::platform
