/*
 * Checks MathEx's scalar helpers against fixed tables. They cover decibel conversion with and
 * without a floor, power-of-two rounding and integer log2, int64 rounding, wrapping angles into
 * minus pi to pi, reverb-time gains, and a floored float remainder. Results are compared exactly
 * where the helper's order of operations fixes the float bits, and with EXPECT_FLOAT_EQ elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DspCore/MathEx.h"

namespace orvan {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(MathExTest, Decibels) {
  EXPECT_EQ(MathEx::toDecibel(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(MathEx::toDecibel(10.0f), 20.0f);
  EXPECT_EQ(MathEx::toDecibel(0.0f), -kInf);
  EXPECT_TRUE(std::isnan(MathEx::toDecibel(-1.0f)));

  struct Case {
    float x, expected;
  };
  // With a floor of -100 dB, zero, negatives, NaN and anything quieter than the floor (such as
  // 1e-6, which is -120 dB) all return the floor; other values match the unfloored result.
  const Case floored[] = {
      {0.0f, -100.0f}, {1e-6f, -100.0f}, {-1.0f, -100.0f}, {kNaN, -100.0f}, {0.1f, MathEx::toDecibel(0.1f)},
      {1.0f, 0.0f}};
  for (const Case& c : floored) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(MathEx::toDecibel(c.x, -100.0f), c.expected);
  }

  EXPECT_FLOAT_EQ(MathEx::fromDecibel(-6.0f), 0.5011872f);
  EXPECT_EQ(MathEx::fromDecibel(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(MathEx::fromDecibel(MathEx::toDecibel(0.25f)), 0.25f);
}

TEST(MathExTest, PowersOfTwoAndIntegerLogarithm) {
  struct Case {
    int n, larger, nearest, log2;
  };
  // findLargerPowerOfTwo returns 1 for any n up to 1. findNearestPowerOfTwo returns 0 there and
  // breaks ties downward, so 3 gives 2, 6 gives 4 and 12 gives 8. log2 is the floor, with 0 for n
  // up to 0.
  const Case cases[] = {
      {-7, 1, 0, 0},          {0, 1, 0, 0},
      {1, 1, 1, 0},           {2, 2, 2, 1},
      {3, 4, 2, 1},           {5, 8, 4, 2},
      {6, 8, 4, 2},           {7, 8, 8, 2},
      {8, 8, 8, 3},           {12, 16, 8, 3},
      {1023, 1024, 1024, 9},  {1024, 1024, 1024, 10},
      {1025, 2048, 1024, 10}, {1 << 30, 1 << 30, 1 << 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(MathEx::findLargerPowerOfTwo(c.n), c.larger);
    EXPECT_EQ(MathEx::findNearestPowerOfTwo(c.n), c.nearest);
    EXPECT_EQ(MathEx::log2(c.n), c.log2);
  }
  // INT_MAX lies below 2^31, so its floored log is 30.
  EXPECT_EQ(MathEx::log2(std::numeric_limits<int>::max()), 30);
  EXPECT_EQ(MathEx::log2(std::numeric_limits<int>::min()), 0);
}

TEST(MathExTest, RoundToInt64SendsHalvesAwayFromZero) {
  struct Case {
    double x;
    std::int64_t expected;
  };
  // The last value is 2^52 - 0.5, which a double holds exactly, and it rounds up to 2^52.
  const Case cases[] = {{2.5, 3},  {-2.5, -3},  {-0.5, -1},
                        {0.49, 0}, {0.0, 0},    {-0.0, 0},
                        {1.5, 2},  {-1.49, -1}, {4503599627370495.5, 4503599627370496}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(MathEx::roundToInt64(c.x), c.expected);
  }
}

TEST(MathExTest, ToMinusPiToPiSubtractsTheNearestWholeTurn) {
  // Expected values follow the documented order: the turn count times 2 pi in
  // double, narrowed to float, then subtracted in float.
  struct Case {
    float x, expected;
  };
  // For example, 100 / (2 pi) is about 15.9, so 16 turns come off: 100 - 100.531 = -0.531.
  const Case cases[] = {{0.0f, 0.0f},
                        {3.0f, 3.0f},
                        {7.0f, 0.716814518f},
                        {-7.0f, -0.716814518f},
                        {3.5f, -2.78318548f},
                        {100.0f, -0.530967712f},
                        {1000.0f, 0.973510742f},
                        {12345.678f, -0.78125f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(MathEx::toMinusPiToPi(c.x), c.expected);
  }

  const double twoPi = 6.283185307179586;
  // The sweep checks that every result stays within pi and that the amount removed is a whole
  // number of turns.
  for (float x = -500.0f; x < 500.0f; x += 0.37f) {
    const float r = MathEx::toMinusPiToPi(x);
    ASSERT_LE(std::abs(r), 3.1416f) << x;
    const double turns = (static_cast<double>(x) - r) / twoPi;
    ASSERT_NEAR(turns, std::round(turns), 1e-5) << x;
  }

  // No turn count fits an int here; the result must stay defined (NaN stays NaN).
  EXPECT_TRUE(std::isnan(MathEx::toMinusPiToPi(kNaN)));
  EXPECT_FALSE(std::isnan(MathEx::toMinusPiToPi(3e10f)));
}

TEST(MathExTest, ReverbTimeAndGainAreInverse) {
  // The cases fit a gain of 0.001 raised to dt / t: a 1.5 second time over a 0.5 second step gives
  // 0.001^(1/3) = 0.1.
  EXPECT_FLOAT_EQ(MathEx::reverbTimeToGain(2.0f, 2.0f), 0.001f);
  EXPECT_FLOAT_EQ(MathEx::reverbTimeToGain(1.5f, 0.5f), 0.1f);
  for (float dt : {0.01f, 0.5f, 3.0f}) {
    SCOPED_TRACE(dt);
    EXPECT_FLOAT_EQ(MathEx::gainToReverbTime(0.001f, dt), dt);
    EXPECT_FLOAT_EQ(MathEx::gainToReverbTime(MathEx::reverbTimeToGain(1.25f, dt), dt), 1.25f);
  }
}

TEST(MathExTest, RemainderIsFlooredAndTakesTheSignOfTheDivisor) {
  struct Case {
    float a, b, expected;
  };
  // The result takes the divisor's sign, as in -1 mod 3 = 2 and 5 mod -3 = -1; a divisor of zero
  // returns the dividend unchanged.
  const Case cases[] = {{-1.0f, 3.0f, 2.0f}, {5.0f, -3.0f, -1.0f}, {7.5f, 2.0f, 1.5f},  {-7.5f, 2.0f, 0.5f},
                        {6.0f, 3.0f, 0.0f},  {2.5f, 0.0f, 2.5f},   {-4.0f, 0.0f, -4.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " mod " << c.b);
    EXPECT_EQ(remainder(c.a, c.b), c.expected);
  }
  // Non-finite dividends give NaN.
  EXPECT_TRUE(std::isnan(remainder(kNaN, 2.0f)));
  EXPECT_TRUE(std::isnan(remainder(kInf, 2.0f)));
}

}  // namespace
}  // namespace orvan
