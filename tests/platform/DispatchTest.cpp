/*
 * Checks CPU feature detection and variant selection. CpuFeatures::detect() must agree with the
 * compiler's own probe, forceVariant must refuse what the machine cannot run while leaving the
 * previous variant active, and initialise() must pick the widest supported variant. Tests that
 * force a variant call initialise() at the end, so later tests start from the default.
 */
#include <gtest/gtest.h>

#include "platform/Dispatch.h"
#include "platform/Platform.h"

namespace orvan::platform {
namespace {

// The compiler's own CPU probe also checks the OS-saved register state, so
// the two must agree on every machine.
TEST(DispatchTest, DetectionAgreesWithTheCompilersProbe) {
  // The builtin probe has to be initialised before __builtin_cpu_supports is queried.
  __builtin_cpu_init();
  const CpuFeatures features = CpuFeatures::detect();
  const bool avx2Fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  EXPECT_EQ(features.avx2Fma, avx2Fma);
  // avx512 counts as present only together with avx2Fma.
  EXPECT_EQ(features.avx512, avx512 && avx2Fma);
  EXPECT_EQ(isSupported(Variant::avx2), features.avx2Fma);
  EXPECT_EQ(isSupported(Variant::avx512), features.avx512);
  EXPECT_TRUE(isSupported(Variant::portable));
}

TEST(DispatchTest, ForcingRefusesWhatTheMachineCannotRun) {
  for (Variant v : {Variant::portable, Variant::avx2, Variant::avx512}) {
    SCOPED_TRACE(variantName(v));
    ASSERT_TRUE(forceVariant(Variant::portable));
    EXPECT_EQ(forceVariant(v), isSupported(v));
    // A refused force leaves the portable variant set at the top of the loop in place.
    EXPECT_EQ(activeVariant(), isSupported(v) ? v : Variant::portable);
  }
  // Restores the default variant for the tests that follow.
  initialise();
}

// The widest variant the machine runs is the default.
TEST(DispatchTest, InitialisePicksTheDefault) {
  // Forcing portable first means initialise() has to change the variant itself when the default is
  // wider.
  ASSERT_TRUE(forceVariant(Variant::portable));
  initialise();
  EXPECT_EQ(activeVariant(), defaultVariant());
  const Variant expected = isSupported(Variant::avx512) ? Variant::avx512
                           : isSupported(Variant::avx2) ? Variant::avx2
                                                        : Variant::portable;
  EXPECT_EQ(defaultVariant(), expected);
}

}  // namespace
}  // namespace orvan::platform
