#pragma once
// Shared by the platform tests: a fixture parameterised by kernel variant that
// skips variants this CPU cannot run (naming them) and restores the default
// variant afterwards, and a guard that sets the floating-point modes for a
// scope.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <string>

#include "platform/Dispatch.h"

namespace orvan::platform {

class VariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (!isSupported(GetParam())) {
      GTEST_SKIP() << "the " << variantName(GetParam()) << " kernels were not run: this CPU cannot run them";
    }
    ASSERT_TRUE(forceVariant(GetParam()));
  }
  void TearDown() override { forceVariant(defaultVariant()); }
};

inline std::string variantTestName(const ::testing::TestParamInfo<Variant>& info) {
  return variantName(info.param);
}

// Sets flush-to-zero and denormals-are-zero (both on or both off) for its
// lifetime and then restores the previous control word.
class FloatModes {
 public:
  explicit FloatModes(bool flushDenormals) : saved(_mm_getcsr()) {
    const unsigned int bits = 0x8040;  // FTZ (bit 15) and DAZ (bit 6)
    _mm_setcsr(flushDenormals ? (saved | bits) : (saved & ~bits));
  }
  ~FloatModes() { _mm_setcsr(saved); }
  FloatModes(const FloatModes&) = delete;
  FloatModes& operator=(const FloatModes&) = delete;

 private:
  unsigned int saved;
};

}  // namespace orvan::platform
