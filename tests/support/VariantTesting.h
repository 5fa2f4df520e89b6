#pragma once
// Tests that run on every kernel variant (portable, AVX2+FMA, AVX-512):
// fixtures parameterised by variant that skip variants this CPU cannot run
// (naming them) and restore the default variant afterwards, a guard that
// forces a variant for a scope, and a guard that sets the floating-point modes
// for a scope.
//
//   class ConvLayerTest : public test::VariantTest {};
//   TEST_P(ConvLayerTest, ...) { ... }  // runs with GetParam() installed
//   INSTANTIATE_TEST_SUITE_P(Variants, ConvLayerTest, test::everyVariant(), test::variantTestName);

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <ostream>
#include <string>
#include <tuple>

#include "platform/Dispatch.h"

namespace orvan::platform {

// Names the variant in test messages ("GetParam() = avx2"); found by argument lookup.
inline void PrintTo(Variant variant, std::ostream* os) { *os << variantName(variant); }

}  // namespace orvan::platform

namespace orvan::test {

using platform::Variant;

inline auto everyVariant() { return ::testing::Values(Variant::portable, Variant::avx2, Variant::avx512); }

// Installs the variant for the test, or skips the test (naming the variant)
// when the CPU cannot run it; for a fixture's SetUp.
inline void installOrSkip(Variant variant) {
  if (!platform::isSupported(variant)) {
    GTEST_SKIP() << "the " << platform::variantName(variant)
                 << " kernels were not run: this CPU cannot run them";
  }
  ASSERT_TRUE(platform::forceVariant(variant));
}

class VariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { installOrSkip(GetParam()); }
  void TearDown() override { platform::forceVariant(platform::defaultVariant()); }
};

inline std::string variantTestName(const ::testing::TestParamInfo<Variant>& info) {
  return platform::variantName(info.param);
}

// The same for tests that have a parameter of their own: instantiated over
// ::testing::Combine(everyVariant(), ...), with the variant first.
template <typename T>
class VariantTestWith : public ::testing::TestWithParam<std::tuple<Variant, T>> {
 protected:
  Variant variant() const { return std::get<0>(this->GetParam()); }
  const T& param() const { return std::get<1>(this->GetParam()); }
  void SetUp() override { installOrSkip(variant()); }
  void TearDown() override { platform::forceVariant(platform::defaultVariant()); }
};

// Installs a variant the CPU runs for its lifetime, then the one that was
// active before: for running the same work on two variants within one test.
class ScopedVariant {
 public:
  explicit ScopedVariant(Variant variant) : previous(platform::activeVariant()) {
    EXPECT_TRUE(platform::forceVariant(variant)) << platform::variantName(variant);
  }
  ~ScopedVariant() { platform::forceVariant(previous); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

 private:
  Variant previous;
};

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

}  // namespace orvan::test
