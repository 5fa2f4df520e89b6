/*
 * Checks FourierTransform's real and complex transforms on Signal32 and ComplexSignal32 channels:
 * bin counts, unnormalised scaling, the sign of the exponent, and which cached set-up each call
 * leaves behind. A real transform of N samples gives N / 2 + 1 bins, and forward followed by
 * inverse returns the input times N, so the tests compare against scaled inputs. AllocationCounter
 * shows whether a call built a new set-up; outputs are allocated before counting, so only the
 * transform's own work is seen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include "DspCore/FourierTransform.h"
#include "support/AllocationCounter.h"

namespace orvan {
namespace {

using cfloat = std::complex<float>;
using test::AllocationCounter;

// Each channel gets a sine whose amplitude grows with the channel index and whose phase is shifted
// by it, so the channels differ and a mixed-up channel would show.
Signal32 ramp(int channels, int samples, float scale) {
  Signal32 s(channels, samples);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < samples; ++i) s.getWritableChannel(c)[i] = scale * (c + 1) * std::sin(0.7f * i + c);
  return s;
}

TEST(FourierTransformTest, RealRoundTripOnEveryChannel) {
  // Channel 0 stays constant at 1, so its spectrum is 8 at DC and near zero elsewhere; 8 samples
  // give 8 / 2 + 1 = 5 bins.
  Signal32 frame(2, 8, 1.0f);
  for (int i = 0; i < 8; ++i) frame.getWritableChannel(1)[i] = float(i % 3) - 0.5f;
  FourierTransform ft;
  const ComplexSignal32 spectrum = ft.forwardReal(frame);
  ASSERT_EQ(spectrum.getNumChannels(), 2);
  ASSERT_EQ(spectrum.getNumSamples(), 5);
  EXPECT_EQ(spectrum.getChannel(0)[0], cfloat(8.0f, 0.0f));
  for (int k = 1; k < 5; ++k) EXPECT_LT(std::abs(spectrum.getChannel(0)[k]), 1e-6f) << k;

  const Signal32 back = ft.inverseReal(spectrum);
  ASSERT_EQ(back.getNumChannels(), 2);
  ASSERT_EQ(back.getNumSamples(), 8);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(back.getChannel(c)[i], 8.0f * frame.getChannel(c)[i], 1e-5f);
}

// A delta at n = 1 transforms to e^(-2 pi i k / n) forward and to the opposite sign in the
// inverse, which the loop checks bin by bin.
TEST(FourierTransformTest, ComplexTransformsFollowTheSignConvention) {
  const int n = 16;
  ComplexSignal32 impulse(1, n, cfloat(0.0f, 0.0f));
  impulse.getWritableChannel(0)[1] = 1.0f;  // delta at n = 1
  FourierTransform ft;
  const ComplexSignal32 forward = ft.forwardComplex(impulse);
  const ComplexSignal32 inverse = ft.inverseComplex(impulse);
  for (int k = 0; k < n; ++k) {
    const double angle = 2.0 * 3.14159265358979323846 * k / n;
    EXPECT_NEAR(forward.getChannel(0)[k].real(), std::cos(angle), 1e-6);
    EXPECT_NEAR(forward.getChannel(0)[k].imag(), -std::sin(angle), 1e-6);
    EXPECT_NEAR(inverse.getChannel(0)[k].imag(), std::sin(angle), 1e-6);
  }
  const ComplexSignal32 back = ft.inverseComplex(forward);
  for (int i = 0; i < n; ++i)
    EXPECT_LT(std::abs(back.getChannel(0)[i] - float(n) * impulse.getChannel(0)[i]), 1e-5f);
}

// Each step: the call, then the set-up it must leave and whether it had to
// build one (seen as heap allocations).
TEST(FourierTransformTest, SetUpIsBuiltLazilyAndSharedByRealForwardAndInverse) {
  enum Call { forwardReal, inverseReal, forwardComplex };
  struct Step {
    Call call;
    int length;  // samples, or bins for inverseReal
    // True when the real set-up, not the complex one, must be held after the call.
    bool real;
    // Transform size the object must report afterwards; getOrder must be its base-2 log.
    int size;
    // Whether the call must allocate, which only happens when it builds a set-up.
    bool builds;
  };
  // Step 2 reuses the 512-point real set-up for an inverse of 257 bins, since 2 * 257 - 2 = 512,
  // while 513 bins need 1024 and rebuild. A complex call replaces the real set-up, and the next
  // real call rebuilds even at the same size, so only one kind is held at a time.
  const Step steps[] = {
      {forwardReal, 1024, true, 1024, true},      {forwardReal, 512, true, 512, true},
      {inverseReal, 257, true, 512, false},       {forwardReal, 512, true, 512, false},
      {inverseReal, 513, true, 1024, true},       {forwardComplex, 1024, false, 1024, true},
      {forwardReal, 1024, true, 1024, true},      {forwardComplex, 1024, false, 1024, true},
      {forwardComplex, 1024, false, 1024, false},
  };
  FourierTransform ft;
  EXPECT_EQ(ft.getSize(), 0);
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    // Buffers are sized so each call's implied length is step.length: inverseReal writes 2 * bins
    // - 2 samples and forwardReal writes length / 2 + 1 bins.
    Signal32 real(1, step.call == inverseReal ? 2 * step.length - 2 : step.length, 0.25f);
    ComplexSignal32 spectrum(1, step.call == forwardReal ? step.length / 2 + 1 : step.length,
                             cfloat(0.5f, 0.0f));
    ComplexSignal32 complexOut(1, step.length);
    long allocations;
    {
      // The counter lives only around the single call, so allocating the buffers above is not
      // counted.
      AllocationCounter counter;
      if (step.call == forwardReal) ft.forwardReal(real, spectrum);
      if (step.call == inverseReal) ft.inverseReal(spectrum, real);
      if (step.call == forwardComplex) ft.forwardComplex(spectrum, complexOut);
      allocations = counter.allocations();
    }
    EXPECT_EQ(ft.hasRealSetUp(), step.real);
    EXPECT_EQ(ft.hasComplexSetUp(), !step.real);
    EXPECT_EQ(ft.getSize(), step.size);
    EXPECT_EQ(ft.getOrder(), int(std::log2(step.size)));
    // Sanitizer builds count nothing; the set-ups are checked all the same.
    if (!AllocationCounter::isAvailable()) continue;
    if (step.builds) {
      EXPECT_GT(allocations, 0);
    } else {
      EXPECT_EQ(allocations, 0);
    }
  }
  // free drops whichever set-up is held and resets the size to 0.
  ft.free();
  EXPECT_EQ(ft.getSize(), 0);
  EXPECT_FALSE(ft.hasRealSetUp() || ft.hasComplexSetUp());
}

TEST(FourierTransformTest, OutputsSharingTheirStorageAreDetachedFirst) {
  FourierTransform ft;
  const Signal32 frame = ramp(2, 32, 1.0f);
  const ComplexSignal32 spectrum = ft.forwardReal(frame);

  Signal32 out(2, 32, 3.0f);
  // other shares out's storage, so writing into out must give out its own buffer and leave other's
  // 3.0 values unchanged.
  const Signal32 other = out;
  ft.inverseReal(spectrum, out);
  EXPECT_NE(out.getData(), other.getData());
  EXPECT_EQ(other.getChannel(1)[5], 3.0f);
  // The round trip over 32 samples scales the frame by 32.
  EXPECT_NEAR(out.getChannel(1)[5], 32.0f * frame.getChannel(1)[5], 1e-4f);

  ComplexSignal32 bins(2, 17, cfloat(1.0f, 1.0f));
  const ComplexSignal32 otherBins = bins;
  ft.forwardReal(frame, bins);
  EXPECT_EQ(otherBins.getChannel(0)[3], cfloat(1.0f, 1.0f));
}

TEST(FourierTransformTest, LengthsThatAreNotPowersOfTwoAreRefusedByName) {
  FourierTransform ft;
  const auto expectRefused = [](auto call, const std::string& length) {
    try {
      call();
      ADD_FAILURE() << "length " << length << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(length), std::string::npos) << e.what();
    }
  };
  expectRefused([&] { ft.forwardReal(Signal32(1, 1000, 0.0f)); }, "1000");
  // 100 bins imply 2 * 100 - 2 = 198 samples, and the message names that length rather than the
  // bin count.
  expectRefused([&] { ft.inverseReal(ComplexSignal32(1, 100, cfloat())); }, "198");
  expectRefused([&] { ft.forwardComplex(ComplexSignal32(2, 12, cfloat())); }, "12");
  expectRefused([&] { ft.inverseComplex(ComplexSignal32(1, 0)); }, "0");
  // Refused lengths leave no set-up behind.
  EXPECT_EQ(ft.getSize(), 0);
}

TEST(FourierTransformTest, OutputsThatAreTooSmallAreRefused) {
  FourierTransform ft;
  const Signal32 frame = ramp(2, 16, 1.0f);
  // A two-channel frame of 16 samples needs two channels of 9 bins, so a single channel or 8 bins
  // is too small.
  ComplexSignal32 oneChannel(1, 9), shortBins(2, 8);
  EXPECT_THROW(ft.forwardReal(frame, oneChannel), std::invalid_argument);
  EXPECT_THROW(ft.forwardReal(frame, shortBins), std::invalid_argument);
  Signal32 shortFrame(2, 15);
  // Nine bins imply 16 samples, one more than shortFrame holds.
  EXPECT_THROW(ft.inverseReal(ComplexSignal32(2, 9, cfloat()), shortFrame), std::invalid_argument);
}

// Empty inputs give empty outputs without building any set-up.
TEST(FourierTransformTest, NoChannelsTransformNothing) {
  FourierTransform ft;
  EXPECT_EQ(ft.forwardReal(Signal32(0, 8)).getNumChannels(), 0);
  EXPECT_EQ(ft.inverseReal(ComplexSignal32()).getNumChannels(), 0);
  EXPECT_EQ(ft.forwardComplex(ComplexSignal32()).getNumChannels(), 0);
  EXPECT_EQ(ft.getSize(), 0);
}

}  // namespace
}  // namespace orvan
