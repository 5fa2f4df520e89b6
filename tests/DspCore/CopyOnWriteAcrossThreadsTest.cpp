// Copy-on-write across threads: another thread reads a shared copy of a
// signal's (or tensor's) block and lets go of it; the owner, which learns of
// that only from the owner count, then writes in place. The write must be
// ordered after the other thread's reads: ThreadSanitizer reports the race
// otherwise (x86 hides it; a weakly ordered CPU would not). The owner must not
// copy either, as it is the sole owner by then. The same holds for a block
// that one thread releases and another reuses from the block recycler.
//
// Run under ThreadSanitizer by scripts/test; elsewhere they check the values.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DspCore/BlockRecycler.h"
#include "DspCore/Signal.h"
#include "neural/Tensor.h"

namespace orvan {
namespace {

constexpr int kRounds = 200;

// The reader sums what it sees into total before letting go of its copy.
template <typename Block, typename Read>
void readAndRelease(Block copy, Read read, std::atomic<float>& total) {
  total.store(total.load(std::memory_order_relaxed) + read(copy), std::memory_order_relaxed);
}

TEST(CopyOnWriteAcrossThreads, SignalWritesAfterAnotherThreadsReadsWithoutCopying) {
  std::atomic<float> total{0.0f};
  Signal32 owner(2, 64, 1.0f);
  for (int round = 0; round < kRounds; ++round) {
    std::thread reader(
        readAndRelease<Signal32, float (*)(const Signal32&)>, Signal32(owner),
        [](const Signal32& s) { return s.getChannel(1)[63]; }, std::ref(total));
    // Only the owner count says when the reader is done.
    while (owner.getData().use_count() != 1) std::this_thread::yield();
    const float* before = owner.getChannel(1);
    owner.getWritableChannel(1)[63] = static_cast<float>(round + 2);
    EXPECT_EQ(owner.getChannel(1), before);  // sole owner: written in place
    reader.join();
  }
  EXPECT_EQ(total.load(), static_cast<float>(kRounds * (kRounds + 1) / 2));
}

TEST(CopyOnWriteAcrossThreads, TensorWritesAfterAnotherThreadsReadsWithoutCopying) {
  std::atomic<float> total{0.0f};
  Tensor<float> owner({1, 8, 4});
  owner.setToZero();
  owner.getWritableValues()[31] = 1.0f;
  for (int round = 0; round < kRounds; ++round) {
    std::thread reader(
        readAndRelease<Tensor<float>, float (*)(const Tensor<float>&)>, Tensor<float>(owner),
        [](const Tensor<float>& t) { return t.getValues()[31]; }, std::ref(total));
    while (owner.data.use_count() != 1) std::this_thread::yield();
    const float* before = owner.getValues();
    owner.getWritableValues()[31] = static_cast<float>(round + 2);
    EXPECT_EQ(owner.getValues(), before);
    reader.join();
  }
  EXPECT_EQ(total.load(), static_cast<float>(kRounds * (kRounds + 1) / 2));
}

// A block made on this thread, read and released on another, comes back to
// this thread's cache, and writing into it again is ordered after those reads.
TEST(CopyOnWriteAcrossThreads, ARecycledBlockIsWrittenAfterTheReleasingThreadsReads) {
  std::atomic<float> total{0.0f};
  std::atomic<bool> released{false};
  for (int round = 0; round < kRounds; ++round) {
    Signal32 made(1, 32, static_cast<float>(round));
    const float* block = made.getChannel(0);
    released = false;
    std::thread reader([&, taken = std::move(made)]() mutable {
      total.store(total.load(std::memory_order_relaxed) + taken.getChannel(0)[31], std::memory_order_relaxed);
      taken = Signal32();  // the last owner lets go on this thread
      released.store(true, std::memory_order_relaxed);
    });
    while (!released.load(std::memory_order_relaxed)) std::this_thread::yield();
    Signal32 reused(1, 32);
    if (reused.getChannel(0) == block) reused.getWritableChannel(0)[31] = -1.0f;
    reader.join();
  }
  EXPECT_EQ(total.load(), static_cast<float>(kRounds * (kRounds - 1) / 2));
}

}  // namespace
}  // namespace orvan
