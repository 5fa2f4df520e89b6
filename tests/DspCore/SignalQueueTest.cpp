#include <gtest/gtest.h>

#include <vector>

#include "DspCore/SignalQueue.h"

namespace orvan {
namespace {

// Sample i of channel c of a stream reads c * 1000 + i, so any slice of the
// stream can be checked against its position alone.
Signal32 streamChunk(int channels, int start, int length) {
  Signal32 chunk(channels, length);
  for (int c = 0; c < channels; ++c) {
    float* row = chunk.getWritableChannel(c);
    for (int i = 0; i < length; ++i) row[i] = static_cast<float>(c * 1000 + start + i);
  }
  return chunk;
}

void expectStreamSlice(const Signal32& s, int channels, int start, int length) {
  ASSERT_EQ(s.getNumChannels(), channels);
  ASSERT_EQ(s.getNumSamples(), length);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < length; ++i) {
      ASSERT_EQ(s.getChannel(c)[i], static_cast<float>(c * 1000 + start + i))
          << "channel " << c << " sample " << i;
    }
  }
}

// Two channels in chunks of 3, 5 and 20 samples (rows of 16, 16 and 32 floats).
SignalQueue<Signal32> queueOf3And5And20() {
  SignalQueue<Signal32> queue;
  queue.append(streamChunk(2, 0, 3));
  queue.append(streamChunk(2, 3, 5));
  queue.append(streamChunk(2, 8, 20));
  return queue;
}

TEST(SignalQueueTest, NewQueueIsUnset) {
  SignalQueue<Signal32> queue;
  EXPECT_EQ(queue.numChannels, -1);
  EXPECT_EQ(queue.totalSamples, 0);
  EXPECT_EQ(queue.readPosition, 0);
  EXPECT_TRUE(queue.chunks.empty());
}

TEST(SignalQueueTest, GetTakesSamplesAcrossChunksInOrder) {
  struct Case {
    std::vector<int> gets;
    std::size_t chunksLeft;
    int readPosition;
  };
  const Case cases[] = {
      {{8}, 1, 0},              // takes the first two chunks whole
      {{3}, 2, 0},              // exactly the front chunk
      {{2}, 3, 2},              // part of the front chunk
      {{2, 1}, 2, 0},           // the rest of a partly read chunk
      {{2, 6}, 1, 0},           // the rest of one chunk and all of the next
      {{2, 7}, 1, 1},           // ends inside the third chunk
      {{1, 1, 1, 1, 1}, 2, 2},  // sample by sample
      {{28}, 0, 0},             // everything
      {{0, 10, 0, 18}, 0, 0},   // empty takes change nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.gets));
    SignalQueue<Signal32> queue = queueOf3And5And20();
    int taken = 0;
    for (int n : c.gets) {
      expectStreamSlice(queue.get(n), 2, taken, n);
      taken += n;
      EXPECT_EQ(queue.totalSamples, 28 - taken);
    }
    EXPECT_EQ(queue.chunks.size(), c.chunksLeft);
    EXPECT_EQ(queue.readPosition, c.readPosition);
    EXPECT_EQ(queue.numChannels, 2);  // stays set even when the queue runs dry
  }
}

TEST(SignalQueueTest, ResultOwnsItsSamples) {
  SignalQueue<Signal32> queue;
  Signal32 chunk = streamChunk(1, 0, 10);
  queue.append(chunk);
  Signal32 taken = queue.get(4);
  EXPECT_EQ(taken.getData().use_count(), 1);
  taken.getWritableChannel(0)[0] = -1.0f;
  EXPECT_EQ(chunk.getChannel(0)[0], 0.0f);
}

TEST(SignalQueueTest, AppendSharesTheChunkAndTheProducerDetachesOnWrite) {
  SignalQueue<Signal32> queue;
  Signal32 chunk = streamChunk(2, 0, 6);
  queue.append(chunk);
  EXPECT_EQ(queue.chunks.back().getData(), chunk.getData());  // no copy on append
  chunk.getWritableChannel(1)[2] = -5.0f;                     // the producer reuses its signal
  expectStreamSlice(queue.get(6), 2, 0, 6);                   // the queued audio is unchanged
}

TEST(SignalQueueTest, ChunkWithOtherChannelCountDiscardsQueuedAudio) {
  SignalQueue<Signal32> queue;
  queue.append(streamChunk(2, 0, 5));
  queue.get(2);
  queue.append(streamChunk(1, 100, 4));
  EXPECT_EQ(queue.numChannels, 1);
  EXPECT_EQ(queue.totalSamples, 4);
  EXPECT_EQ(queue.readPosition, 0);
  EXPECT_EQ(queue.chunks.size(), 1u);
  expectStreamSlice(queue.get(4), 1, 100, 4);
}

TEST(SignalQueueTest, EmptyChunksAreIgnored) {
  SignalQueue<Signal32> queue;
  queue.append(Signal32());
  queue.append(Signal32(2, 0));
  queue.append(Signal32::empty);
  EXPECT_EQ(queue.numChannels, -1);
  EXPECT_TRUE(queue.chunks.empty());

  // Ignored before the channel count is compared: queued audio survives.
  queue.append(streamChunk(2, 0, 3));
  queue.append(Signal32(1, 0));
  EXPECT_EQ(queue.numChannels, 2);
  EXPECT_EQ(queue.totalSamples, 3);
}

TEST(SignalQueueTest, GetOnAnUnsetQueueReturnsTheEmptySignal) {
  SignalQueue<Signal32> queue;
  for (int n : {0, 3}) {
    Signal32 s = queue.get(n);
    EXPECT_EQ(s.getNumChannels(), 0);
    EXPECT_EQ(s.getNumSamples(), 0);
    EXPECT_FALSE(s.hasStorage());
  }
  EXPECT_EQ(queue.totalSamples, 0);
}

TEST(SignalQueueTest, GetOfZeroOrANegativeCountTakesNothing) {
  for (int n : {0, -3}) {
    SCOPED_TRACE(n);
    SignalQueue<Signal32> queue = queueOf3And5And20();
    queue.get(2);
    Signal32 s = queue.get(n);
    EXPECT_EQ(s.getNumChannels(), 2);
    EXPECT_EQ(s.getNumSamples(), 0);
    EXPECT_EQ(queue.totalSamples, 26);
    EXPECT_EQ(queue.readPosition, 2);
    EXPECT_EQ(queue.chunks.size(), 3u);
  }
}

TEST(SignalQueueTest, ClearReturnsToTheUnsetState) {
  SignalQueue<Signal32> queue = queueOf3And5And20();
  queue.get(4);
  queue.clear();
  EXPECT_EQ(queue.numChannels, -1);
  EXPECT_EQ(queue.totalSamples, 0);
  EXPECT_EQ(queue.readPosition, 0);
  EXPECT_TRUE(queue.chunks.empty());
  queue.append(streamChunk(3, 0, 2));  // any channel count is welcome again
  EXPECT_EQ(queue.numChannels, 3);
}

TEST(SignalQueueTest, PeekReadsWithoutTakingAndDropSkips) {
  SignalQueue<Signal32> queue = queueOf3And5And20();
  expectStreamSlice(queue.peek(10), 2, 0, 10);
  EXPECT_EQ(queue.totalSamples, 28);
  EXPECT_EQ(queue.chunks.size(), 3u);

  queue.drop(2);
  expectStreamSlice(queue.peek(10), 2, 2, 10);
  queue.drop(6);  // the rest of the first chunk and all of the second
  EXPECT_EQ(queue.chunks.size(), 1u);
  EXPECT_EQ(queue.readPosition, 0);
  EXPECT_EQ(queue.totalSamples, 20);
  expectStreamSlice(queue.get(20), 2, 8, 20);
}

}  // namespace
}  // namespace orvan
