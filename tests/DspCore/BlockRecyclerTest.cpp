// The block recycler: a released block serves the next request of its size
// class on the thread that made it, whichever thread released it; a thread
// caches no more than its bound, and trimming empties its cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

}  // namespace
}  // namespace orvan
