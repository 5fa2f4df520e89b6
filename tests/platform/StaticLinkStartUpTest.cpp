// A program that links the library's static archive as an outside user does
// (only the archive members it needs) and calls nothing but the platform
// kernels: nothing of DspCore is linked in, yet the load-time set-up has run on
// the main thread. Built as a program of its own (tests/CMakeLists.txt), since
// the other test programs link the whole archive and would hide a set-up that
// only a DspCore member carries.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <thread>

#include "platform/Dispatch.h"
#include "platform/Kernels.h"

namespace orvan::platform {
namespace {

constexpr unsigned int kFlushToZero = 1u << 15, kDenormalsAreZero = 1u << 6;

TEST(StaticLinkStartUpTest, KernelsAloneRunTheDefaultVariantWithBothModesOn) {
  EXPECT_EQ(activeVariant(), defaultVariant()) << "active: " << variantName(activeVariant());
  EXPECT_EQ(_mm_getcsr() & (kFlushToZero | kDenormalsAreZero), kFlushToZero | kDenormalsAreZero);

  unsigned int threadCsr = 0;
  std::thread([&] { threadCsr = _mm_getcsr(); }).join();
  EXPECT_EQ(threadCsr & (kFlushToZero | kDenormalsAreZero), kFlushToZero | kDenormalsAreZero);

  // A kernel sees the modes: the product of two small normal numbers, a
  // subnormal, comes out as 0.
  const float tiny[16] = {1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f,
                          1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f, 1e-20f};
  float product[16];
  ASSERT_EQ(multiply(tiny, tiny, product, 16), Status::ok);
  for (float p : product) EXPECT_EQ(p, 0.0f);
}

}  // namespace
}  // namespace orvan::platform
