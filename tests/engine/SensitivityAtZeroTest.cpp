// At sensitivity 0 the sensitivity curve leaves out the steps that cannot
// change a value (the curve is x^0 = 1). Its result must be bit for bit what
// the whole curve gives: magnitude and phase, the curve, x^0, the product and
// back to Cartesian, on every kernel variant, for ordinary, zero, tiny, huge
// and non-finite bins.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "OrvanProcessor.h"
#include "platform/Kernels.h"
#include "support/OrvanProcessorTestAccess.h"
#include "support/VariantTesting.h"

namespace orvan::test {
namespace {

using Complex = std::complex<float>;

class SensitivityAtZeroTest : public VariantTest {};

// The curve of the sensitivity step taken whole, for s >= 0.
std::vector<Complex> wholeCurve(const std::vector<Complex>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<float> m(x.size()), phase(x.size()), curve(x.size());
  std::vector<Complex> out(x.size());
  platform::magnitude(x.data(), m.data(), n);
  platform::phase(x.data(), phase.data(), n);
  platform::constantMultiply(m.data(), 3.1415927f, curve.data(), n);
  platform::cos(curve.data(), curve.data(), n);
  platform::constantMultiply(curve.data(), -0.5f, curve.data(), n);
  platform::constantAdd(curve.data(), 0.5f, curve.data(), n);
  platform::constantAdd(curve.data(), 1e-12f, curve.data(), n);
  platform::powConstant(curve.data(), 0.0f, curve.data(), n);
  platform::multiply(curve.data(), m.data(), m.data(), n);
  platform::polarToCartesian(m.data(), phase.data(), out.data(), n);
  return out;
}

TEST_P(SensitivityAtZeroTest, LeavingOutTheCurveChangesNoBit) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Complex> bins = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {1e-30f, -2e-30f}, {3e30f, 1e30f}, {inf, 1.0f},
                               {nan, 0.5f},  {1.0f, 0.0f},  {0.0f, -1.0f},     {0.6f, 0.8f}};
  for (int i = 0; i < 200; ++i) bins.emplace_back(std::sin(0.37f * i) * 3.0f, std::cos(1.3f * i) * 0.7f);
  ComplexSignal32 frame(2, static_cast<int>(bins.size()));
  for (int c = 0; c < 2; ++c)
    for (std::size_t b = 0; b < bins.size(); ++b)
      frame.getWritableChannel(c)[b] = c == 0 ? bins[b] : -bins[b];

  const OrvanProcessor processor;
  const ComplexSignal32 shaped = OrvanProcessorTestAccess::processSensitivity(processor, 0.0f, frame);
  for (int c = 0; c < 2; ++c) {
    const std::vector<Complex> channel(frame.getChannel(c), frame.getChannel(c) + bins.size());
    const std::vector<Complex> expected = wholeCurve(channel);
    EXPECT_EQ(std::memcmp(shaped.getChannel(c), expected.data(), expected.size() * sizeof(Complex)), 0) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SensitivityAtZeroTest, everyVariant(), variantTestName);

}  // namespace
}  // namespace orvan::test
