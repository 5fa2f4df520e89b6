#pragma once
// SignalQueue: a first-in, first-out store of signal chunks. A producer appends
// blocks of any length (shared, not copied); a consumer takes exactly n samples
// per channel at a time, however the chunks were cut. A chunk with another
// channel count empties the queue first. One thread at a time.
//
// The list nodes of used-up chunks are kept and reused by later appends, so a
// queue that has held k chunks at a time queues up to k again without
// allocating. A producer that fills chunks of one size itself (appendWritable)
// can have the queue keep their blocks as well: a used-up chunk of the size
// given to reserve, which the queue alone owned, keeps its block for the next
// appendWritable of that size.

#include <cstdint>
#include <list>

#include "DspCore/Signal.h"

namespace orvan {

template <typename SignalType>
class SignalQueue {
 public:
  using SampleType = typename SignalType::SampleType;

  // Removes and returns the next n samples of every channel as one new signal.
  // Needs 0 <= n <= totalSamples. An unset queue returns an empty signal.
  SignalType get(int n);
  // The same into caller storage: channel c goes to channels[c] (planar) or to
  // samples[i * numChannels + c] (interleaved). Nothing happens on an unset
  // queue.
  void get(int n, SampleType* const* channels);
  void getInterleaved(int n, SampleType* samples);
  // Reads n samples from the front into a new signal without removing them.
  SignalType peek(int n) const;
  // The same into the first n samples of every channel of into, which must
  // have numChannels channels and at least n samples (it is detached first).
  void peek(int n, SignalType& into) const;
  // Queues a chunk (sharing its block). Empty chunks are ignored.
  void append(const SignalType& chunk);
  // Queues a chunk of channels x samples (samples > 0) and returns it for the
  // caller to fill before the queue is read again; its content is undefined.
  // A chunk with another channel count empties the queue first, as append.
  SignalType& appendWritable(int channels, int samples);
  // From now on keeps the blocks of used-up chunks of channels x samples, and
  // holds at least count of them ready, allocating what is missing now.
  void reserve(int count, int channels, int samples);
  // Removes n samples from the front without reading them (n <= totalSamples).
  void drop(std::int64_t n);
  // Back to the initial state: no chunks, channel count unset.
  void clear();

  std::int64_t totalSamples = 0;
  std::list<SignalType> chunks;
  std::int32_t readPosition = 0;
  std::int32_t numChannels = -1;

 private:
  // Calls copy(channel, source, offset, count) for every run of the first n
  // samples from the read position: count samples of channel from source go
  // to sample offset of the destination.
  template <typename Copy>
  void forEachRun(int n, Copy copy) const;
  // Takes the front chunk out of the list: into spareChunks with its block
  // when it is of the kept size and the queue owned it alone, else into
  // spareNodes, emptied.
  void retireFront();
  // The back of chunks becomes a node from spareNodes, or a new one.
  void appendNode();

  std::list<SignalType> spareNodes;   // nodes holding empty signals
  std::list<SignalType> spareChunks;  // nodes holding blocks of the kept size, owned by nobody else
  std::int32_t keptChannels = 0;
  std::int32_t keptSamples = 0;
};

extern template class SignalQueue<Signal32>;

}  // namespace orvan
