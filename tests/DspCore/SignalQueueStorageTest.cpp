// How the signal queue keeps its storage: reads straight into caller memory,
// list nodes reused, and the blocks of chunks that its producer fills itself
// kept for the next such chunk, never one that somebody else still holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DspCore/SignalQueue.h"
#include "support/AllocationCounter.h"

namespace orvan {
namespace {

using test::AllocationCounter;

// Sample i of channel c of the stream reads c * 1000 + i.
Signal32 streamChunk(int channels, int start, int length) {
  Signal32 chunk(channels, length);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < length; ++i)
      chunk.getWritableChannel(c)[i] = static_cast<float>(c * 1000 + start + i);
  return chunk;
}

TEST(SignalQueueStorageTest, ReadsIntoCallerMemoryMatchTheSignalForms) {
  for (int n : {0, 2, 3, 8, 13}) {  // within, at and across chunk ends
    SCOPED_TRACE(n);
    SignalQueue<Signal32> byValue, planar, interleaved, peeked;
    for (SignalQueue<Signal32>* q : {&byValue, &planar, &interleaved, &peeked}) {
      q->append(streamChunk(2, 0, 3));
      q->append(streamChunk(2, 3, 5));
      q->append(streamChunk(2, 8, 20));
      q->drop(1);
    }
    const Signal32 expected = byValue.get(n);
    std::vector<float> left(static_cast<std::size_t>(n) + 1, -1.0f), right(left),
        frames(2 * left.size(), -1.0f);
    float* rows[] = {left.data(), right.data()};
    planar.get(n, rows);
    interleaved.getInterleaved(n, frames.data());
    Signal32 into(2, 16);
    peeked.peek(n, into);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(rows[c][i], expected.getChannel(c)[i]);
        EXPECT_EQ(frames[static_cast<std::size_t>(2 * i + c)], expected.getChannel(c)[i]);
        EXPECT_EQ(into.getChannel(c)[i], expected.getChannel(c)[i]);
      }
    }
    EXPECT_EQ(left[static_cast<std::size_t>(n)], -1.0f);  // nothing past n
    EXPECT_EQ(frames[static_cast<std::size_t>(2 * n)], -1.0f);
    EXPECT_EQ(planar.totalSamples, byValue.totalSamples);
    EXPECT_EQ(interleaved.totalSamples, byValue.totalSamples);
    EXPECT_EQ(peeked.totalSamples, 27);  // peeking takes nothing
  }
  SignalQueue<Signal32> unset;
  float sample = 5.0f;
  float* row = &sample;
  unset.get(0, &row);
  unset.getInterleaved(0, &sample);
  EXPECT_EQ(sample, 5.0f);
}

TEST(SignalQueueStorageTest, ChunksOfTheKeptSizeReuseTheirBlocks) {
  SignalQueue<Signal32> queue;
  queue.reserve(3, 2, 16);
  auto fill = [&](int start) {
    Signal32& chunk = queue.appendWritable(2, 16);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 16; ++i) chunk.getWritableChannel(c)[i] = static_cast<float>(c * 1000 + start + i);
    return chunk.getData().get();
  };
  const AllocationCounter counter;
  for (int round = 0; round < 20; ++round) {
    fill(48 * round);
    fill(48 * round + 16);
    fill(48 * round + 32);
    std::vector<float> left(48), right(48);
    float* rows[] = {left.data(), right.data()};
    queue.get(48, rows);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(right[static_cast<std::size_t>(i)], 1000.0f + 48 * round + i);
  }
  const std::int64_t allocations = counter.allocations();
  if (AllocationCounter::isAvailable()) {
    EXPECT_EQ(allocations, 20 * 2);  // the test's own rows only
  }

  // A chunk somebody else still holds keeps its block; the queue takes another.
  const auto* block = fill(0);
  const Signal32 held = queue.chunks.back();
  queue.drop(16);
  EXPECT_NE(fill(16), block);
  EXPECT_EQ(held.getChannel(1)[15], 1015.0f);
}

TEST(SignalQueueStorageTest, AppendAndDropReuseListNodes) {
  if (!AllocationCounter::isAvailable()) GTEST_SKIP() << "this build does not count allocator calls";
  SignalQueue<Signal32> queue;
  const Signal32 a = streamChunk(1, 0, 7), b = streamChunk(1, 7, 9);
  for (int i = 0; i < 4; ++i) queue.append(a);
  queue.clear();
  const AllocationCounter counter;
  for (int round = 0; round < 50; ++round) {
    queue.append(a);
    queue.append(b);
    queue.append(a);
    queue.drop(12);
    queue.append(b);
    queue.drop(queue.totalSamples);
  }
  const std::int64_t calls = counter.calls();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace orvan
