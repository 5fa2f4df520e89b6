#include "DspCore/Signal.h"

#include <new>

#include "DspCore/BlockRecycler.h"
#include "DspCore/SoleOwner.h"

namespace orvan {

template <typename T>
int SignalData<T>::strideFor(int numSamples) {
  if (numSamples <= 0) return 0;
  const std::int64_t k = 64 / static_cast<std::int64_t>(sizeof(T));
  const std::int64_t rounded = (static_cast<std::int64_t>(numSamples) + k - 1) / k * k;
  if (rounded > INT32_MAX) throw std::bad_alloc();
  return static_cast<int>(rounded);
}

template <typename T>
SignalData<T>::SignalData(int channels, int samplesPerChannel)
    : numSamples(samplesPerChannel < 0 ? 0 : samplesPerChannel),
      numChannels(channels < 0 ? 0 : channels),
      stride(strideFor(samplesPerChannel)) {
  const std::size_t elements = static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(stride);
  samples = static_cast<T*>(BlockRecycler::allocate(elements * sizeof(T)));
}

template <typename T>
SignalData<T>::SignalData(const SignalData& other)
    : numSamples(other.numSamples), numChannels(other.numChannels), stride(other.stride) {
  const std::size_t elements = static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(stride);
  samples = static_cast<T*>(BlockRecycler::allocate(elements * sizeof(T)));
  try {
    checkStatus(platform::move(other.samples, samples, static_cast<std::int64_t>(elements * sizeof(T))));
  } catch (...) {
    BlockRecycler::release(samples);
    throw;
  }
}

template <typename T>
SignalData<T>::~SignalData() {
  BlockRecycler::release(samples);
}

namespace {
template <typename T, typename... Args>
std::shared_ptr<SignalData<T>> makeBlock(Args&&... args) {
  return std::allocate_shared<SignalData<T>>(RecyclingAllocator<SignalData<T>>(),
                                             std::forward<Args>(args)...);
}
}  // namespace

template <typename T>
Signal<T>::Signal(int channels, int samplesPerChannel)
    : numChannels(channels < 0 ? 0 : channels),
      numSamples(samplesPerChannel < 0 ? 0 : samplesPerChannel),
      data(makeBlock<T>(channels, samplesPerChannel)) {}

namespace {
inline platform::Status fill(float value, float* dst, int n) { return platform::set(value, dst, n); }
inline platform::Status fill(std::complex<float> value, std::complex<float>* dst, int n) {
  return platform::set(value, dst, n);
}
template <typename T>
platform::Status fill(T value, T* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = value;
  return platform::Status::ok;
}
}  // namespace

template <typename T>
Signal<T>::Signal(int channels, int samplesPerChannel, T value) : Signal(channels, samplesPerChannel) {
  if (numSamples <= 0) return;
  for (int c = 0; c < numChannels; ++c) checkStatus(fill(value, getWritableChannel(c), numSamples));
}

template <typename T>
void Signal<T>::ensureUnique() {
  if (data && !isSoleOwner(data)) data = makeBlock<T>(*data);
}

template <typename T>
T** Signal<T>::getChannelPointers() {
  ensureUnique();
  if (!data) return nullptr;
  if (data->channelPointers.empty() && data->numChannels != 0) {
    data->channelPointers.resize(static_cast<std::size_t>(data->numChannels));
    for (int c = 0; c < data->numChannels; ++c) {
      data->channelPointers[static_cast<std::size_t>(c)] =
          data->samples + static_cast<std::ptrdiff_t>(c) * data->stride;
    }
  }
  return data->channelPointers.empty() ? nullptr : data->channelPointers.data();
}

template class SignalData<float>;
template class SignalData<double>;
template class SignalData<std::complex<float>>;
template class SignalData<std::complex<double>>;
template class Signal<float>;
template class Signal<double>;
template class Signal<std::complex<float>>;
template class Signal<std::complex<double>>;

// ---------------------------------------------------------------- Signal32

Signal32 Signal32::createMultichannelSignal(int n) const {
  if (n < 2) return *this;
  Signal32 result(n, numSamples);
  if (numSamples <= 0) return result;
  // A signal without a channel 0 has nothing to duplicate; reading one would
  // run past its block, so the copies are silence instead.
  const bool hasChannelZero = data && numChannels > 0;
  for (int c = 0; c < n; ++c) {
    if (hasChannelZero) {
      vo::copy(getChannel(0), result.getWritableChannel(c), numSamples);
    } else {
      vo::setToZero(result.getWritableChannel(c), numSamples);
    }
  }
  return result;
}

Signal64 Signal32::toSignal64() const {
  Signal64 result(numChannels, numSamples);
  if (numSamples > 0) {
    for (int c = 0; c < numChannels; ++c) {
      checkStatus(platform::convert(getChannel(c), result.getWritableChannel(c), numSamples));
    }
  }
  return result;
}

std::vector<Signal32> Signal32::toVectorOfChannels() const {
  std::vector<Signal32> channels;
  channels.reserve(static_cast<std::size_t>(numChannels));
  for (int c = 0; c < numChannels; ++c) {
    Signal32 channel(1, numSamples);
    if (numSamples > 0) vo::copy(getChannel(c), channel.getWritableChannel(0), numSamples);
    channels.push_back(std::move(channel));
  }
  return channels;
}

Signal32 Signal64::toSignal32() const {
  Signal32 result(numChannels, numSamples);
  if (numSamples > 0) {
    for (int c = 0; c < numChannels; ++c) {
      checkStatus(platform::convert(getChannel(c), result.getWritableChannel(c), numSamples));
    }
  }
  return result;
}

ComplexSignal32 ComplexSignal32::operator*(std::complex<float> factor) const {
  ComplexSignal32 result(numChannels, numSamples);
  if (numSamples > 0) {
    for (int c = 0; c < numChannels; ++c) {
      checkStatus(
          platform::multiplyConstant(getChannel(c), factor, result.getWritableChannel(c), numSamples));
    }
  }
  return result;
}

ComplexSignal64 ComplexSignal32::toComplexSignal64() const {
  ComplexSignal64 result(numChannels, numSamples);
  if (numSamples > 0) {
    for (int c = 0; c < numChannels; ++c) {
      checkStatus(platform::convert(reinterpret_cast<const float*>(getChannel(c)),
                                    reinterpret_cast<double*>(result.getWritableChannel(c)), 2 * numSamples));
    }
  }
  return result;
}

ComplexSignal32 ComplexSignal64::toComplexSignal32() const {
  ComplexSignal32 result(numChannels, numSamples);
  if (numSamples > 0) {
    for (int c = 0; c < numChannels; ++c) {
      checkStatus(platform::convert(reinterpret_cast<const double*>(getChannel(c)),
                                    reinterpret_cast<float*>(result.getWritableChannel(c)), 2 * numSamples));
    }
  }
  return result;
}

// ---------------------------------------------------------------- empties

// The empties need no dynamic initialisation (their constructors are constant
// expressions), so they exist before any other initialiser reads them.
const Signal32 Signal32::empty;
const Signal64 Signal64::empty;
const ComplexSignal32 ComplexSignal32::empty;
const ComplexSignal64 ComplexSignal64::empty;

}  // namespace orvan
