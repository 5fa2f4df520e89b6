/*
 * Tests for the WindowFunctions generators, each of which returns a Signal32 with identical
 * channels. The checks are sample values against printed references, unit value at length one,
 * mirror symmetry and overlap-add complementarity, the Gaussian's centre at N/2, and
 * Dolph–Chebyshev short and even lengths. The last test checks that channel and sample counts of
 * zero or less are kept or clamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DspCore/WindowFunctions.h"

namespace orvan {
namespace {

using Generator = std::function<Signal32(int numChannels, int length)>;

std::vector<float> channelValues(const Signal32& s, int c = 0) {
  // Only the first getNumSamples values are taken, so the row padding is left out.
  return std::vector<float>(s.getChannel(c), s.getChannel(c) + s.getNumSamples());
}

// Published values are rounded to `decimals` places: a sample matches when it
// lies within half a unit of the last printed digit (plus the float's own rounding).
TEST(WindowFunctionsTest, ReferenceValuesToThePrintedDigits) {
  struct Case {
    std::string name;
    Generator generate;
    int length;
    int decimals;
    std::vector<double> expected;
  };
  // These are half-sample shapes. Hann of length 4 is sin²(π(i+½)/4), so sin²(π/8) = 0.1464466 and
  // sin²(3π/8) = 0.8535534.
  const Case cases[] = {
      {"hann", WindowFunctions::generateHannWindow, 4, 7, {0.1464466, 0.8535534, 0.8535534, 0.1464466}},
      {"sqrtHann",
       WindowFunctions::generateSqrtHannWindow,
       4,
       7,
       {0.3826834, 0.9238795, 0.9238795, 0.3826834}},
      {"hamming", WindowFunctions::generateHammingWindow, 4, 7, {0.2147309, 0.8652691, 0.8652691, 0.2147309}},
      {"blackman",
       WindowFunctions::generateBlackmanWindow,
       4,
       7,
       {0.0252056, 0.7019582, 0.7019582, 0.0252056}},
      {"gaussian",
       [](int c, int n) { return WindowFunctions::generateGaussianWindow(c, n, 0.5f); },
       4,
       7,
       {0.1353353, 0.6065307, 1.0, 0.6065307}},
      {"dolphChebyshev8",
       [](int c, int n) { return WindowFunctions::generateDolphChebyshevWindow(c, n, 100.0f); },
       8,
       5,
       {44.70992, 101.90228, 155.29007, 178.22322, 178.22322, 155.29007, 101.90228, 44.70992}},
      {"dolphChebyshev5",
       [](int c, int n) { return WindowFunctions::generateDolphChebyshevWindow(c, n, 100.0f); },
       5,
       2,
       {41.07, 123.75, 170.36, 123.75, 41.07}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signal32 w = c.generate(1, c.length);
    ASSERT_EQ(w.getNumChannels(), 1);
    ASSERT_EQ(w.getNumSamples(), c.length);
    for (int i = 0; i < c.length; ++i) {
      // The allowed error is half a unit in the last printed digit plus 6e-8 relative for float
      // rounding. With 7 decimals and a value of 0.85, that is 0.5e-7 + 5.1e-8 ≈ 1.0e-7.
      const double tolerance = 0.5 * std::pow(10.0, -c.decimals) + std::abs(c.expected[i]) * 6e-8;
      EXPECT_NEAR(w.getChannel(0)[i], c.expected[i], tolerance) << "sample " << i;
    }
  }
  const Signal32 flatTop = WindowFunctions::generateFlatTopWindow(1, 4);
  // The flat-top ends go slightly negative, and only those two samples are compared.
  EXPECT_NEAR(flatTop.getChannel(0)[0], -0.0268722, 0.5e-7 + 1e-9);
  EXPECT_NEAR(flatTop.getChannel(0)[3], -0.0268722, 0.5e-7 + 1e-9);
}

TEST(WindowFunctionsTest, LengthOneIsUnityForTheNormalisedShapes) {
  // Gaussian and Dolph–Chebyshev are left out, since their length-one values depend on their
  // parameter.
  const Generator shapes[] = {
      WindowFunctions::generateHannWindow,     WindowFunctions::generateSqrtHannWindow,
      WindowFunctions::generateHammingWindow,  WindowFunctions::generateVorbisWindow,
      WindowFunctions::generateBlackmanWindow, WindowFunctions::generateFlatTopWindow};
  for (const Generator& generate : shapes) EXPECT_FLOAT_EQ(generate(1, 1).getChannel(0)[0], 1.0f);
}

// Half-sample shapes are symmetric; the power-complementary ones add up to one
// across half a window, which is what overlap-add at 50% relies on.
TEST(WindowFunctionsTest, SymmetryAndComplementarity) {
  struct Case {
    std::string name;
    Generator generate;
    // For example, Hann at length 2 gives 0.5 for both samples, which sum to 1.
    int power;  // 0: only symmetric; 1: w[i] + w[i + N/2] = 1; 2: squares add to 1
  };
  const Case cases[] = {{"hann", WindowFunctions::generateHannWindow, 1},
                        {"sqrtHann", WindowFunctions::generateSqrtHannWindow, 2},
                        {"vorbis", WindowFunctions::generateVorbisWindow, 2},
                        {"hamming", WindowFunctions::generateHammingWindow, 0},
                        {"blackman", WindowFunctions::generateBlackmanWindow, 0},
                        {"flatTop", WindowFunctions::generateFlatTopWindow, 0}};
  for (const Case& c : cases) {
    for (int n : {2, 7, 16, 1000}) {
      SCOPED_TRACE(c.name + " length " + std::to_string(n));
      const std::vector<float> w = channelValues(c.generate(1, n));
      for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], w[n - 1 - i], 2e-7) << i;
      // For odd lengths a shift of half the window falls between samples, so complementarity is
      // checked only for even lengths.
      if (c.power == 0 || n % 2 != 0) continue;
      for (int i = 0; i < n / 2; ++i) {
        const double a = w[i], b = w[i + n / 2];
        EXPECT_NEAR(c.power == 1 ? a + b : a * a + b * b, 1.0, 3e-7) << i;
      }
    }
  }
}

TEST(WindowFunctionsTest, GaussianIsCentredOnHalfTheLength) {
  const float sigma = 0.4f;
  const std::vector<float> w = channelValues(WindowFunctions::generateGaussianWindow(1, 10, sigma));
  // Index 5 is exactly N/2, so the exponent is 0 and the value is exactly 1.
  EXPECT_EQ(w[5], 1.0f);
  EXPECT_FLOAT_EQ(w[0], static_cast<float>(std::exp(-0.5 / (double(sigma) * sigma))));
  // Index 9 lies 4 samples from the centre but index 0 lies 5, so the window is not
  // mirror-symmetric about its middle sample.
  EXPECT_GT(w[9], w[0]);
  EXPECT_FLOAT_EQ(w[4], w[6]);
}

TEST(WindowFunctionsTest, DolphChebyshevShortLengthsAndEvenMiddle) {
  for (int n : {1, 2}) {
    const std::vector<float> w = channelValues(WindowFunctions::generateDolphChebyshevWindow(1, n, 30.0f));
    // At lengths 1 and 2, every sample equals the parameter.
    for (float v : w) EXPECT_EQ(v, 30.0f) << "length " << n;
  }
  const std::vector<float> w = channelValues(WindowFunctions::generateDolphChebyshevWindow(1, 12, 1000.0f));
  // At an even length the two middle samples match exactly, and so does every mirrored pair.
  EXPECT_EQ(w[5], w[6]);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(w[i], w[11 - i]);
}

TEST(WindowFunctionsTest, ChannelsAreIdenticalCopiesAndSizesAreKept) {
  const Signal32 w = WindowFunctions::generateDolphChebyshevWindow(3, 9, 50.0f);
  ASSERT_EQ(w.getNumChannels(), 3);
  for (int c = 1; c < 3; ++c) EXPECT_EQ(channelValues(w, c), channelValues(w, 0));
  // The channels have equal values but are separate rows.
  EXPECT_NE(w.getChannel(1), w.getChannel(0));

  const Signal32 empty = WindowFunctions::generateHannWindow(2, 0);
  // A zero length still keeps the requested channel count.
  EXPECT_EQ(empty.getNumChannels(), 2);
  EXPECT_EQ(empty.getNumSamples(), 0);
  EXPECT_EQ(WindowFunctions::generateGaussianWindow(0, 8, 0.5f).getNumChannels(), 0);
  // A negative length is clamped to zero samples.
  EXPECT_EQ(WindowFunctions::generateDolphChebyshevWindow(1, -3, 10.0f).getNumSamples(), 0);
}

}  // namespace
}  // namespace orvan
