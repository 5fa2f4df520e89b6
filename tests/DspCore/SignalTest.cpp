/*
 * Tests for the Signal family (Signal32, Signal64, ComplexSignal32, ComplexSignal64), checked only
 * through their public accessors. Rows are padded to whole 64-byte units and each starts on a
 * 64-byte boundary, and negative sizes are clamped to zero. A copy shares its data block until a
 * writable access detaches it. The file also covers multichannel copies, precision conversions
 * that follow each type's own stride, splitting into one-channel copies, and the static empty
 * instances. The last test checks that flush-to-zero and denormals-are-zero are on, both on the
 * main thread and on a thread started later.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "DspCore/Signal.h"

namespace orvan {
namespace {

// The stride is the sample count rounded up to a whole number of 64-byte units, given in elements.
// For example, 17 floats take 68 bytes, which round up to 128 bytes or 32 floats. 17 complex
// doubles take 272 bytes, which round up to 320 bytes or 20 elements. Zero samples give a stride
// of 0.
TEST(SignalTest, RowsArePaddedToSixtyFourBytes) {
  struct Case {
    int samples;
    int floatStride, doubleStride, complexFloatStride, complexDoubleStride;
  };
  const Case cases[] = {{0, 0, 0, 0, 0},     {1, 16, 8, 8, 4},     {5, 16, 8, 8, 8},    {8, 16, 8, 8, 8},
                        {9, 16, 16, 16, 12}, {16, 16, 16, 16, 16}, {17, 32, 24, 24, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    // One channel is enough here, because the stride depends only on the sample count and the
    // element size.
    EXPECT_EQ(Signal32(1, c.samples).getStride(), c.floatStride);
    EXPECT_EQ(Signal64(1, c.samples).getStride(), c.doubleStride);
    EXPECT_EQ(ComplexSignal32(1, c.samples).getStride(), c.complexFloatStride);
    EXPECT_EQ(ComplexSignal64(1, c.samples).getStride(), c.complexDoubleStride);
  }
}

TEST(SignalTest, NegativeSizesCountAsZero) {
  struct Case {
    int channels, samples;
  };
  const Case cases[] = {{-1, 5}, {2, -3}, {-4, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.samples);
    Signal32 s(c.channels, c.samples, 1.0f);
    EXPECT_EQ(s.getNumChannels(), std::max(c.channels, 0));
    EXPECT_EQ(s.getNumSamples(), std::max(c.samples, 0));
    // Every positive sample count in these cases is 5, and 5 floats round up to one 64-byte row of
    // 16.
    EXPECT_EQ(s.getStride(), c.samples > 0 ? 16 : 0);
  }
}

TEST(SignalTest, FillingConstructorsWriteEverySampleOfEveryType) {
  const Signal64 d(2, 3, -0.25);
  const ComplexSignal32 cf(2, 3, {1.0f, -2.0f});
  // The complex-double row of 9 samples spans 144 bytes, more than one 64-byte unit, so the fill
  // must reach past the first unit.
  const ComplexSignal64 cd(2, 9, {0.5, 4.0});
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(d.getChannel(c)[i], -0.25);
      EXPECT_EQ(cf.getChannel(c)[i], std::complex<float>(1.0f, -2.0f));
    }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cd.getChannel(c)[i], std::complex<double>(0.5, 4.0));
  }
  // With zero samples the channel count is still kept, and no row is allocated.
  const Signal32 none(3, 0, 1.0f);  // nothing to write
  EXPECT_EQ(none.getNumChannels(), 3);
  EXPECT_EQ(none.getStride(), 0);
}

TEST(SignalTest, RowsStartOnSixtyFourByteBoundaries) {
  Signal32 s(3, 17);
  // With 17 samples a row is 128 bytes, so every row start is a multiple of 64 only if the block
  // itself is aligned too.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.getChannel(c)) % 64, 0u);
}

TEST(SignalTest, WritingACopyDetachesItAndLeavesTheOriginal) {
  Signal32 a(2, 3, 0.5f);
  Signal32 b = a;
  // A plain copy shares the block, and both signals report the same data pointer.
  EXPECT_EQ(a.getData(), b.getData());
  // Writable access on a shared block gives b a block of its own, holding a full copy of the old
  // values before the write.
  b.getWritableChannel(1)[2] = 7.0f;
  EXPECT_NE(a.getData(), b.getData());
  EXPECT_EQ(a.getChannel(1)[2], 0.5f);
  EXPECT_EQ(b.getChannel(1)[2], 7.0f);
  EXPECT_EQ(b.getChannel(0)[0], 0.5f);
  EXPECT_EQ(b.getStride(), a.getStride());
}

// getChannelPointers counts as writable access. With a sole owner it returns the same table, but
// on a shared block it detaches first, so the new table points into a's fresh block.
TEST(SignalTest, ChannelPointersAreBuiltOncePerBlock) {
  Signal32 a(2, 4, 1.0f);
  float** first = a.getChannelPointers();
  EXPECT_EQ(a.getChannelPointers(), first);  // sole owner: nothing detaches
  Signal32 shared = a;
  float** afterDetach = a.getChannelPointers();
  EXPECT_NE(afterDetach[0], shared.getChannel(0));
  EXPECT_EQ(afterDetach[1], a.getChannel(1));
}

TEST(SignalTest, CreateMultichannelSignal) {
  Signal32 stereo(2, 3);
  for (int i = 0; i < 3; ++i) {
    stereo.getWritableChannel(0)[i] = float(i);
    stereo.getWritableChannel(1)[i] = 10.0f + i;
  }
  // Asking for one channel returns the same block. Asking for zero leaves the channel count
  // unchanged.
  EXPECT_EQ(stereo.createMultichannelSignal(1).getData(), stereo.getData());
  EXPECT_EQ(stereo.createMultichannelSignal(0).getNumChannels(), 2);
  Signal32 three = stereo.createMultichannelSignal(3);
  ASSERT_EQ(three.getNumChannels(), 3);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three.getChannel(c)[i], float(i));
}

// A source with no channels has nothing to replicate, so the copies keep the sample count and are
// filled with zeros.
TEST(SignalTest, MultichannelCopiesOfASignalWithoutChannelsAreSilent) {
  const Signal32 noChannels(0, 100);
  const Signal32 copies = noChannels.createMultichannelSignal(2);
  ASSERT_EQ(copies.getNumChannels(), 2);
  ASSERT_EQ(copies.getNumSamples(), 100);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 100; ++i) ASSERT_EQ(copies.getChannel(c)[i], 0.0f);
}

TEST(SignalTest, ComplexScaleAndConversions) {
  ComplexSignal32 s(1, 2);
  s.getWritableChannel(0)[0] = {1.0f, 2.0f};
  s.getWritableChannel(0)[1] = {-3.0f, 0.5f};
  // Multiplying by i maps (a, b) to (-b, a): (1, 2) becomes (-2, 1) and (-3, 0.5) becomes (-0.5,
  // -3). The operator returns a new signal and leaves s as it was.
  ComplexSignal32 r = s * std::complex<float>(0.0f, 1.0f);
  EXPECT_EQ(r.getChannel(0)[0], std::complex<float>(-2.0f, 1.0f));
  EXPECT_EQ(r.getChannel(0)[1], std::complex<float>(-0.5f, -3.0f));
  EXPECT_EQ(s.getChannel(0)[0], std::complex<float>(1.0f, 2.0f));

  // Every float is exactly a double, so a trip from float to double and back returns the same
  // bits.
  ComplexSignal32 back = s.toComplexSignal64().toComplexSignal32();
  EXPECT_EQ(back.getChannel(0)[1], s.getChannel(0)[1]);

  Signal64 d(1, 1, 0.1);
  EXPECT_EQ(d.toSignal32().getChannel(0)[0], 0.1f);
  EXPECT_EQ(Signal32(1, 1, 0.1f).toSignal64().getChannel(0)[0], double(0.1f));
}

TEST(SignalTest, ConversionsKeepChannelsApart) {
  // Float rows of 5 samples are 16 wide, double rows 8: a conversion that
  // ignored the strides would mix the channels.
  Signal32 f(3, 5);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 5; ++i) f.getWritableChannel(c)[i] = 100.0f * c + i;
  const Signal64 d = f.toSignal64();
  ASSERT_EQ(d.getNumChannels(), 3);
  ASSERT_EQ(d.getNumSamples(), 5);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.getChannel(c)[i], 100.0 * c + i);

  Signal64 wide(2, 5, 0.0);
  wide.getWritableChannel(1)[4] = 1.0 + 0x1p-24 + 0x1p-30;  // nearest float is 1 + 2^-23, not 1
  const Signal32 narrow = wide.toSignal32();
  // Truncating instead of rounding would give 1.0f here.
  EXPECT_EQ(narrow.getChannel(1)[4], 1.0f + 0x1p-23f);
  // Channel 0 stays zero, so nothing from channel 1 spilled into it.
  EXPECT_EQ(narrow.getChannel(0)[4], 0.0f);

  ComplexSignal32 cf(2, 3, {0.0f, 0.0f});
  cf.getWritableChannel(1)[2] = {7.0f, -8.0f};
  const ComplexSignal64 cd = cf.toComplexSignal64();
  EXPECT_EQ(cd.getChannel(1)[2], std::complex<double>(7.0, -8.0));
  EXPECT_EQ(cd.getChannel(0)[2], std::complex<double>());
  EXPECT_EQ(cd.toComplexSignal32().getChannel(1)[2], std::complex<float>(7.0f, -8.0f));
}

TEST(SignalTest, VectorOfChannels) {
  EXPECT_TRUE(Signal32().toVectorOfChannels().empty());
  Signal32 s(2, 5, 2.0f);
  s.getWritableChannel(1)[4] = 3.0f;
  auto channels = s.toVectorOfChannels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[1].getNumChannels(), 1);
  EXPECT_EQ(channels[1].getNumSamples(), 5);
  EXPECT_EQ(channels[1].getChannel(0)[4], 3.0f);
  EXPECT_EQ(channels[0].getChannel(0)[4], 2.0f);
  EXPECT_NE(channels[0].getData(), s.getData());  // copies, not views
  // Each one-channel copy has its own 5-float row, padded to 16 like the source.
  EXPECT_EQ(channels[0].getStride(), 16);
}

TEST(SignalTest, EmptiesHaveNoBlock) {
  // The static empty instances have no channels and no allocated block.
  EXPECT_FALSE(Signal32::empty.hasStorage());
  EXPECT_EQ(Signal32::empty.getNumChannels(), 0);
  EXPECT_FALSE(ComplexSignal64::empty.hasStorage());
}

// The test program's main thread loaded the library code, so the load-time
// initialiser ran on it: MXCSR bit 15 is flush-to-zero, bit 6 denormals-are-zero.
TEST(SignalTest, LibraryLoadTurnsOnFlushToZeroAndDenormalsAreZero) {
  constexpr unsigned int flushToZero = 1u << 15, denormalsAreZero = 1u << 6;
  EXPECT_EQ(_mm_getcsr() & flushToZero, flushToZero);
  EXPECT_EQ(_mm_getcsr() & denormalsAreZero, denormalsAreZero);

  unsigned int threadCsr = 0;
  // A thread started after the library has loaded must report both modes as well.
  std::thread([&] { threadCsr = _mm_getcsr(); }).join();
  EXPECT_EQ(threadCsr & (flushToZero | denormalsAreZero), flushToZero | denormalsAreZero);

  // What the modes mean: a denormal input reads as 0, a denormal result becomes 0.
  const std::uint32_t smallestDenormalBits = 1;
  float denormal;
  // The bit pattern 1 is the smallest positive denormal float.
  std::memcpy(&denormal, &smallestDenormalBits, sizeof denormal);
  // volatile makes the products happen at run time under the current MXCSR, instead of being
  // folded by the compiler.
  volatile float in = denormal, one = 1.0f, tiny = 1e-20f;
  EXPECT_EQ(in * one, 0.0f);
  // 1e-40 lies below the smallest normal float of about 1.18e-38, so this denormal result is
  // flushed to zero.
  EXPECT_EQ(tiny * tiny, 0.0f);
}

}  // namespace
}  // namespace orvan
