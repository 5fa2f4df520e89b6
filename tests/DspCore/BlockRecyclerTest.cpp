// The block recycler: a released block serves the next request of its size
// class on the thread that made it, whichever thread released it; a thread
// caches no more than its bound, and trimming empties its cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DspCore/BlockRecycler.h"
#include "support/AllocationCounter.h"

namespace orvan {
namespace {

using test::AllocationCounter;

TEST(BlockRecyclerTest, AReleasedBlockServesTheNextRequestOfItsClass) {
  BlockRecycler::trimThisThread();
  struct Case {
    std::size_t first, second;  // the same class: the second request gets the first block
  };
  for (const Case& c :
       {Case{1, 64}, Case{100, 128}, Case{1000, 1024}, Case{4104, 4200}, Case{1 << 20, 1 << 20}}) {
    SCOPED_TRACE(c.first);
    void* block = BlockRecycler::allocate(c.first);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % BlockRecycler::kAlignment, 0u);
    std::memset(block, 0x5a, c.first);  // every byte asked for is usable
    BlockRecycler::release(block);
    const AllocationCounter counter;
    void* again = BlockRecycler::allocate(c.second);
    if (AllocationCounter::isAvailable()) {
      EXPECT_EQ(counter.calls(), 0);
    }
    EXPECT_EQ(again, block);
    std::memset(again, 0, c.second);
    BlockRecycler::release(again);
  }
  // A request of a larger class does not take a smaller block.
  void* small = BlockRecycler::allocate(64);
  BlockRecycler::release(small);
  void* large = BlockRecycler::allocate(65);
  EXPECT_NE(large, small);
  BlockRecycler::release(large);
  BlockRecycler::trimThisThread();
  EXPECT_EQ(BlockRecycler::cachedBytesOfThisThread(), 0u);
}

TEST(BlockRecyclerTest, BlocksReleasedByAnotherThreadComeHome) {
  BlockRecycler::trimThisThread();
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(BlockRecycler::allocate(3000));
  std::thread other([&] {
    for (void* block : blocks) BlockRecycler::release(block);
    EXPECT_EQ(BlockRecycler::cachedBytesOfThisThread(), 0u);  // not kept there
  });
  other.join();
  std::vector<void*> again;
  again.reserve(8);
  const AllocationCounter counter;
  for (int i = 0; i < 8; ++i) again.push_back(BlockRecycler::allocate(3000));
  const std::int64_t calls = counter.calls();
  if (AllocationCounter::isAvailable()) {
    EXPECT_EQ(calls, 0);
  }
  for (void* block : blocks) EXPECT_NE(std::find(again.begin(), again.end(), block), again.end());
  for (void* block : again) BlockRecycler::release(block);
  BlockRecycler::trimThisThread();
}

TEST(BlockRecyclerTest, AThreadCachesNoMoreThanItsBound) {
  BlockRecycler::trimThisThread();
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  std::vector<void*> blocks;
  for (std::size_t held = 0; held < 2 * BlockRecycler::kMaxCachedBytes; held += kBlock)
    blocks.push_back(BlockRecycler::allocate(kBlock));
  for (void* block : blocks) BlockRecycler::release(block);
  EXPECT_LE(BlockRecycler::cachedBytesOfThisThread(), BlockRecycler::kMaxCachedBytes);
  EXPECT_GT(BlockRecycler::cachedBytesOfThisThread(), 0u);
  BlockRecycler::trimThisThread();
  EXPECT_EQ(BlockRecycler::cachedBytesOfThisThread(), 0u);
}

// Blocks of a thread that has ended may still be released: they go back to
// the C library then. A new thread takes over the ended thread's cache.
TEST(BlockRecyclerTest, BlocksOutliveTheThreadThatMadeThem) {
  std::vector<void*> blocks;
  std::thread maker([&] {
    for (int i = 0; i < 4; ++i) blocks.push_back(BlockRecycler::allocate(512));
    BlockRecycler::release(BlockRecycler::allocate(512));  // one cached when the thread ends
  });
  maker.join();
  for (void* block : blocks) BlockRecycler::release(block);
  std::thread next([] {
    void* block = BlockRecycler::allocate(512);
    std::memset(block, 1, 512);
    BlockRecycler::release(block);
  });
  next.join();
}

// Threads that release blocks other threads made, a few at a time, so that
// releases run back to back while the blocks' owners end and new threads take
// their caches over. Some handed blocks may be held back until let go.
class Releasers {
 public:
  explicit Releasers(int count) {
    for (int i = 0; i < count; ++i) threads.emplace_back([this] { releaseUntilStopped(); });
  }
  ~Releasers() {
    letGo();
    waitUntilOutstanding(0);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stopped = true;
    }
    workQueued.notify_all();
    for (std::thread& thread : threads) thread.join();
  }
  // Queues blocks; the last `hold` queued blocks wait until letGo.
  void hand(const std::vector<void*>& blocks, std::size_t hold = 0) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      queued.insert(queued.end(), blocks.begin(), blocks.end());
      held = hold;
    }
    handed += blocks.size();
    workQueued.notify_all();
  }
  void letGo() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      held = 0;
    }
    workQueued.notify_all();
  }
  // Returns once no more than count handed blocks are still to be released.
  void waitUntilOutstanding(std::size_t count) const {
    while (handed.load() - released.load() > count) std::this_thread::yield();
  }

 private:
  void releaseUntilStopped() {
    std::vector<void*> taken;
    taken.reserve(kBatch);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        workQueued.wait(lock, [this] { return stopped || queued.size() > held; });
        if (stopped) return;
        const std::size_t count = std::min(kBatch, queued.size() - held);
        taken.assign(queued.end() - static_cast<std::ptrdiff_t>(count), queued.end());
        queued.resize(queued.size() - count);
      }
      for (void* block : taken) BlockRecycler::release(block);
      released += taken.size();
    }
  }

  static constexpr std::size_t kBatch = 32;
  std::mutex mutex;
  std::condition_variable workQueued;
  std::vector<void*> queued;  // guarded by mutex, as are held and stopped
  std::size_t held = 0;
  bool stopped = false;
  std::atomic<std::size_t> handed{0}, released{0};
  std::vector<std::thread> threads;
};

// Threads end, one after another, while others release the blocks they made,
// and each new thread takes over a cache while its blocks are being
// released. The bytes handed back and not yet taken in must stay counted
// exactly through it: a release in flight lost from the count would take it
// below zero, that is to a huge number, and a block handed back later that is
// smaller than the lost one would look like one over the bound and go back to
// the C library instead of its cache.
TEST(BlockRecyclerTest, ACacheTakenOverWhileItsBlocksAreReleasedStillTakesHandedBackBlocks) {
  constexpr int kRounds = 1000;
  constexpr std::size_t kBlocksPerRound = 512;
  constexpr std::size_t kLarge = 256, kSmall = 64, kOther = 128;  // three classes
  Releasers releasers(3);
  for (int round = 0; round < kRounds; ++round) {
    std::size_t kept = 0;
    std::thread owner([&] {
      // Takes over a cache in the middle of the last owner's releases.
      releasers.letGo();
      releasers.waitUntilOutstanding(kBlocksPerRound / 2);
      BlockRecycler::release(BlockRecycler::allocate(kLarge));
      releasers.waitUntilOutstanding(0);
      BlockRecycler::trimThisThread();
      releasers.hand({BlockRecycler::allocate(kSmall)});
      releasers.waitUntilOutstanding(0);
      BlockRecycler::release(BlockRecycler::allocate(kOther));  // takes in what was handed back
      kept = BlockRecycler::cachedBytesOfThisThread();
      // Half of these are released while this thread ends, half while the
      // next one starts.
      std::vector<void*> blocks(2 * kBlocksPerRound);
      for (void*& block : blocks) block = BlockRecycler::allocate(kLarge);
      releasers.hand(blocks, kBlocksPerRound);
    });
    owner.join();
    ASSERT_EQ(kept, kSmall + kOther) << "round " << round;
  }
}

}  // namespace
}  // namespace orvan
