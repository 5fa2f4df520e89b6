#pragma once
// Signals: rectangles of numChannels x numSamples samples in one shared,
// 64-byte aligned block with one row per channel. Rows are padded to a whole
// multiple of 64 bytes. Copies share the block; every writer detaches a shared
// block first (ensureUnique), so a write never reaches another owner's samples.
// A signal object is used by one thread at a time; blocks may be shared across
// threads (the owner count is atomic), and a writer's in-place write is ordered
// after every read another owner made before letting go.
//
// Blocks and their shared owners come from BlockRecycler: a signal made while
// audio streams reuses the memory of one released earlier (content undefined,
// as a fresh block's), so making and dropping signals of recurring sizes stops
// calling the heap allocator. A writer that is not the sole owner still gets a
// private copy; only the memory under it is reused.

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "DspCore/RecyclingAllocator.h"
#include "DspCore/vo.h"

namespace orvan {

// The shared sample block. Only Signal creates and owns it.
template <typename T>
class SignalData {
 public:
  // A block of numChannels rows; content uninitialised. Throws std::bad_alloc.
  SignalData(int numChannels, int numSamples);
  // A private copy of another block: same sizes, every element (padding too).
  explicit SignalData(const SignalData& other);
  SignalData& operator=(const SignalData&) = delete;
  ~SignalData();

  // Elements from one channel's first sample to the next's: numSamples rounded
  // up to a whole multiple of 64 bytes' worth of T; 0 for no samples.
  static int strideFor(int numSamples);

  std::int32_t numSamples;
  std::int32_t numChannels;
  std::int32_t stride;
  std::int32_t alignment = 64;
  T* samples = nullptr;
  std::vector<T*, RecyclingAllocator<T*>> channelPointers;  // built on first getChannelPointers()
};

template <typename T>
class Signal {
 public:
  using SampleType = T;

  // 0 channels, 0 samples, no block.
  Signal() = default;
  // A new block; content uninitialised. Negative counts are taken as 0.
  Signal(int numChannels, int numSamples);
  // A new block whose first numSamples elements of every row are value.
  Signal(int numChannels, int numSamples, T value);

  int getNumChannels() const { return numChannels; }
  int getNumSamples() const { return numSamples; }
  // True when the signal holds a sample block.
  bool hasStorage() const { return data != nullptr; }
  int getStride() const { return data ? data->stride : 0; }
  const std::shared_ptr<SignalData<T>>& getData() const { return data; }

  // Replaces a block shared with other owners by a private copy.
  void ensureUnique();
  // Reads channel c in place; never copies. c must lie in [0, numChannels).
  const T* getChannel(int c) const { return data->samples + static_cast<std::ptrdiff_t>(c) * data->stride; }
  // Detaches, then returns channel c for writing.
  T* getWritableChannel(int c) {
    ensureUnique();
    return data->samples + static_cast<std::ptrdiff_t>(c) * data->stride;
  }
  // Detaches, then returns the table of channel starts (built once per block).
  T** getChannelPointers();

 protected:
  std::int32_t numChannels = 0;
  std::int32_t numSamples = 0;
  std::shared_ptr<SignalData<T>> data;
};

class Signal64;
class ComplexSignal64;

class Signal32 : public Signal<float> {
 public:
  using Signal<float>::Signal;
  Signal32() = default;
  Signal32(const Signal<float>& other) : Signal<float>(other) {}
  Signal32(Signal<float>&& other) : Signal<float>(std::move(other)) {}

  static const Signal32 empty;

  // n < 2: this signal (shared block, own channel count); n >= 2: a new signal
  // of n channels, each a copy of channel 0 (silence when there is none).
  Signal32 createMultichannelSignal(int n) const;
  Signal64 toSignal64() const;
  // One new 1-channel signal per channel.
  std::vector<Signal32> toVectorOfChannels() const;
};

class Signal64 : public Signal<double> {
 public:
  using Signal<double>::Signal;
  Signal64() = default;
  Signal64(const Signal<double>& other) : Signal<double>(other) {}

  static const Signal64 empty;

  Signal32 toSignal32() const;  // nearest float per sample
};

class ComplexSignal32 : public Signal<std::complex<float>> {
 public:
  using Signal<std::complex<float>>::Signal;
  ComplexSignal32() = default;
  ComplexSignal32(const Signal<std::complex<float>>& other) : Signal<std::complex<float>>(other) {}
  ComplexSignal32(Signal<std::complex<float>>&& other) : Signal<std::complex<float>>(std::move(other)) {}

  static const ComplexSignal32 empty;

  // A new signal: every element times c (complex product).
  ComplexSignal32 operator*(std::complex<float> c) const;
  ComplexSignal64 toComplexSignal64() const;
};

class ComplexSignal64 : public Signal<std::complex<double>> {
 public:
  using Signal<std::complex<double>>::Signal;
  ComplexSignal64() = default;
  ComplexSignal64(const Signal<std::complex<double>>& other) : Signal<std::complex<double>>(other) {}

  static const ComplexSignal64 empty;

  ComplexSignal32 toComplexSignal32() const;
};

extern template class SignalData<float>;
extern template class SignalData<double>;
extern template class SignalData<std::complex<float>>;
extern template class SignalData<std::complex<double>>;
extern template class Signal<float>;
extern template class Signal<double>;
extern template class Signal<std::complex<float>>;
extern template class Signal<std::complex<double>>;

}  // namespace orvan
