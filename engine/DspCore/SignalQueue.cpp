/*
 * Holds a list of shared chunks, in which readPosition marks the first unread sample of the front
 * chunk and totalSamples counts every unread sample. A read first gathers runs across the chunks
 * with forEachRun and then calls drop. drop moves readPosition forward or retires used-up chunks
 * from the front. Retired nodes wait in spareNodes for append and appendWritable to reuse them.
 * Sole-owned chunks of the reserved size keep their blocks in spareChunks.
 */
#include "DspCore/SignalQueue.h"

#include <algorithm>
#include <cstddef>

#include "DspCore/SoleOwner.h"

namespace orvan {

template <typename SignalType>
template <typename Copy>
void SignalQueue<SignalType>::forEachRun(int n, Copy copy) const {
  int written = 0;
  // Only the first chunk starts at readPosition; every later chunk starts at 0. For example, with
  // readPosition 30 and a front chunk of 100 samples, n = 120 gives a run of 70 samples at offset
  // 0, then a run of 50 samples from the next chunk at offset 70. Runs stop at the end of the
  // list.
  int position = readPosition;
  for (auto chunk = chunks.begin(); written < n && chunk != chunks.end(); ++chunk) {
    const int count = std::min(n - written, chunk->getNumSamples() - position);
    for (int c = 0; c < numChannels; ++c) copy(c, chunk->getChannel(c) + position, written, count);
    written += count;
    position = 0;
  }
}

template <typename SignalType>
SignalType SignalQueue<SignalType>::get(int n) {
  if (numChannels <= 0) return SignalType();
  // The data is copied first and then dropped, so the chunks are not retired until their samples
  // have been read.
  SignalType result = peek(n);
  drop(n);
  return result;
}

template <typename SignalType>
void SignalQueue<SignalType>::get(int n, SampleType* const* channels) {
  if (numChannels <= 0 || n <= 0) return;
  forEachRun(n, [channels](int c, const SampleType* source, int offset, int count) {
    vo::copy(source, channels[c] + offset, count);
  });
  drop(n);
}

template <typename SignalType>
void SignalQueue<SignalType>::getInterleaved(int n, SampleType* samples) {
  if (numChannels <= 0 || n <= 0) return;
  const std::ptrdiff_t frame = numChannels;
  forEachRun(n, [samples, frame](int c, const SampleType* source, int offset, int count) {
    // Sample i of run c lands at (offset + i) * frame + c. With two channels and offset 70,
    // channel 1 starts at index 141.
    SampleType* dst = samples + offset * frame + c;
    for (int i = 0; i < count; ++i) dst[i * frame] = source[i];
  });
  drop(n);
}

template <typename SignalType>
SignalType SignalQueue<SignalType>::peek(int n) const {
  if (numChannels <= 0) return SignalType();
  // A negative n is clamped to 0 by the constructor.
  SignalType result(numChannels, n);
  if (n > 0) peek(n, result);
  return result;
}

template <typename SignalType>
void SignalQueue<SignalType>::peek(int n, SignalType& into) const {
  if (numChannels <= 0 || n <= 0) return;
  forEachRun(n, [&into](int c, const SampleType* source, int offset, int count) {
    vo::copy(source, into.getWritableChannel(c) + offset, count);
  });
}

template <typename SignalType>
void SignalQueue<SignalType>::retireFront() {
  const SignalType& front = chunks.front();
  // A chunk that is still shared, for example with the producer, must not keep its block, or a
  // later appendWritable would write into samples that another owner still reads.
  if (front.getNumChannels() == keptChannels && front.getNumSamples() == keptSamples &&
      isSoleOwner(front.getData())) {
    spareChunks.splice(spareChunks.end(), chunks, chunks.begin());
    return;
  }
  spareNodes.splice(spareNodes.end(), chunks, chunks.begin());
  // Resetting the signal releases this queue's share of the block, so the node is left holding an
  // empty signal.
  spareNodes.back() = SignalType();
}

template <typename SignalType>
void SignalQueue<SignalType>::appendNode() {
  if (spareNodes.empty()) {
    chunks.emplace_back();
  } else {
    chunks.splice(chunks.end(), spareNodes, spareNodes.begin());
  }
}

template <typename SignalType>
void SignalQueue<SignalType>::drop(std::int64_t n) {
  if (n <= 0) return;
  // Dropping everything retires each chunk and resets the counters, without walking the chunks'
  // sizes.
  if (n >= totalSamples) {
    while (!chunks.empty()) retireFront();
    readPosition = 0;
    totalSamples = 0;
    return;
  }
  std::int64_t remaining = n;
  while (remaining > 0) {
    const std::int64_t available = chunks.front().getNumSamples() - readPosition;
    // The comparison is strict, so a chunk consumed exactly is retired. For example, with a front
    // chunk of 100 samples, readPosition 30 and n = 70, the available 70 samples are not more than
    // 70, so the chunk is retired. drop therefore never leaves readPosition at the end of the
    // front chunk.
    if (available > remaining) {
      readPosition += static_cast<std::int32_t>(remaining);
      break;
    }
    retireFront();
    readPosition = 0;
    remaining -= available;
  }
  totalSamples -= n;
}

template <typename SignalType>
void SignalQueue<SignalType>::append(const SignalType& chunk) {
  if (!chunk.hasStorage() || chunk.getNumSamples() <= 0) return;
  // numChannels is -1 before the first chunk and after clear, and any channel count is accepted
  // then.
  if (numChannels != -1 && numChannels != chunk.getNumChannels()) clear();
  numChannels = chunk.getNumChannels();
  appendNode();
  chunks.back() = chunk;
  totalSamples += chunk.getNumSamples();
}

template <typename SignalType>
SignalType& SignalQueue<SignalType>::appendWritable(int channels, int samples) {
  if (numChannels != -1 && numChannels != channels) clear();
  numChannels = channels;
  // A spare chunk is reused only when its size matches the kept size. It still holds the samples
  // of an earlier chunk.
  if (!spareChunks.empty() && channels == keptChannels && samples == keptSamples) {
    chunks.splice(chunks.end(), spareChunks, spareChunks.begin());
  } else {
    appendNode();
    chunks.back() = SignalType(channels, samples);
  }
  totalSamples += samples;
  return chunks.back();
}

template <typename SignalType>
void SignalQueue<SignalType>::reserve(int count, int channels, int samples) {
  // When the kept size changes, the old spare blocks are released and their nodes go to
  // spareNodes.
  if (channels != keptChannels || samples != keptSamples) {
    for (SignalType& chunk : spareChunks) chunk = SignalType();
    spareNodes.splice(spareNodes.end(), spareChunks);
    keptChannels = channels;
    keptSamples = samples;
  }
  // Only the chunks still missing up to count are allocated; existing spares are kept.
  for (auto ready = static_cast<int>(spareChunks.size()); ready < count; ++ready)
    spareChunks.emplace_back(channels, samples);
}

template <typename SignalType>
void SignalQueue<SignalType>::clear() {
  while (!chunks.empty()) retireFront();
  totalSamples = 0;
  readPosition = 0;
  // Spare nodes and spare chunks survive clear, so reuse continues afterwards.
  numChannels = -1;
}

template class SignalQueue<Signal32>;

}  // namespace orvan
