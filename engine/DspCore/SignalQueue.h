#pragma once
// SignalQueue: a first-in, first-out store of signal chunks. A producer appends
// blocks of any length (shared, not copied); a consumer takes exactly n samples
// per channel at a time, however the chunks were cut. A chunk with another
// channel count empties the queue first. One thread at a time.

#include <cstdint>
#include <list>

#include "DspCore/Signal.h"

namespace orvan {

template <typename SignalType>
class SignalQueue {
 public:
  // Removes and returns the next n samples of every channel as one new signal.
  // Needs 0 <= n <= totalSamples. An unset queue returns an empty signal.
  SignalType get(int n);
  // Reads n samples from the front into a new signal without removing them.
  SignalType peek(int n) const;
  // Queues a chunk (sharing its block). Empty chunks are ignored.
  void append(const SignalType& chunk);
  // Removes n samples from the front without reading them (n <= totalSamples).
  void drop(std::int64_t n);
  // Back to the initial state: no chunks, channel count unset.
  void clear();

  std::int64_t totalSamples = 0;
  std::list<SignalType> chunks;
  std::int32_t readPosition = 0;
  std::int32_t numChannels = -1;

 private:
  // Copies n samples from the front, starting at the read position, into dst.
  void copyFront(SignalType& dst, int n) const;
};

extern template class SignalQueue<Signal32>;

}  // namespace orvan
