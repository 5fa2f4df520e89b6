#include "DspCore/SignalQueue.h"

namespace orvan {

template <typename SignalType>
void SignalQueue<SignalType>::copyFront(SignalType& dst, int n) const {
  int written = 0;
  int position = readPosition;
  for (auto chunk = chunks.begin(); written < n && chunk != chunks.end(); ++chunk) {
    const int count = std::min(n - written, chunk->getNumSamples() - position);
    for (int c = 0; c < numChannels; ++c) {
      vo::copy(chunk->getChannel(c) + position, dst.getWritableChannel(c) + written, count);
    }
    written += count;
    position = 0;
  }
}

template <typename SignalType>
SignalType SignalQueue<SignalType>::get(int n) {
  if (numChannels <= 0) return SignalType();
  SignalType result = peek(n);
  drop(n);
  return result;
}

template <typename SignalType>
SignalType SignalQueue<SignalType>::peek(int n) const {
  if (numChannels <= 0) return SignalType();
  SignalType result(numChannels, n);
  if (n > 0) copyFront(result, n);
  return result;
}

template <typename SignalType>
void SignalQueue<SignalType>::drop(std::int64_t n) {
  if (n <= 0) return;
  if (n >= totalSamples) {
    chunks.clear();
    readPosition = 0;
    totalSamples = 0;
    return;
  }
  std::int64_t remaining = n;
  while (remaining > 0) {
    const std::int64_t available = chunks.front().getNumSamples() - readPosition;
    if (available > remaining) {
      readPosition += static_cast<std::int32_t>(remaining);
      break;
    }
    chunks.pop_front();
    readPosition = 0;
    remaining -= available;
  }
  totalSamples -= n;
}

template <typename SignalType>
void SignalQueue<SignalType>::append(const SignalType& chunk) {
  if (!chunk.hasStorage() || chunk.getNumSamples() <= 0) return;
  if (numChannels != -1 && numChannels != chunk.getNumChannels()) clear();
  numChannels = chunk.getNumChannels();
  chunks.push_back(chunk);
  totalSamples += chunk.getNumSamples();
}

template <typename SignalType>
void SignalQueue<SignalType>::clear() {
  chunks.clear();
  totalSamples = 0;
  readPosition = 0;
  numChannels = -1;
}

template class SignalQueue<Signal32>;

}  // namespace orvan
