/*
 * Allocates and copies the shared sample blocks through BlockRecycler, detaches shared blocks
 * before writes, and implements the whole-signal operations. Signal constructors go through
 * makeBlock, which places each SignalData and its shared owner in recycled memory, while
 * SignalData takes its sample rows from the recycler. Every writer reaches the samples through
 * getWritableChannel or getChannelPointers, and both call ensureUnique first. The whole-signal
 * operations build a new result and fill it one channel at a time through mapChannels or plain
 * copies, so the source is only read.
 */
#include "DspCore/Signal.h"

#include <new>

#include "DspCore/BlockRecycler.h"
#include "DspCore/SoleOwner.h"

namespace orvan {

template <typename T>
int SignalData<T>::strideFor(int numSamples) {
  if (numSamples <= 0) return 0;
  // k is the number of elements in 64 bytes: 16 for float, 4 for complex<double>. For a float
  // signal of 100 samples, (100 + 15) / 16 * 16 gives a stride of 112. The 64-bit arithmetic keeps
  // the addition from overflowing near INT32_MAX, and a result too large for the int32 stride is
  // refused as an allocation failure.
  const std::int64_t k = 64 / static_cast<std::int64_t>(sizeof(T));
  const std::int64_t rounded = (static_cast<std::int64_t>(numSamples) + k - 1) / k * k;
  if (rounded > INT32_MAX) throw std::bad_alloc();
  return static_cast<int>(rounded);
}

// Negative counts become 0. strideFor receives the raw sample count, but it returns 0 for any
// count not above zero.
template <typename T>
SignalData<T>::SignalData(int channels, int samplesPerChannel)
    : numSamples(samplesPerChannel < 0 ? 0 : samplesPerChannel),
      numChannels(channels < 0 ? 0 : channels),
      stride(strideFor(samplesPerChannel)) {
  // The product is taken in size_t so that channels times stride cannot overflow int.
  const std::size_t elements = static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(stride);
  samples = static_cast<T*>(BlockRecycler::allocate(elements * sizeof(T)));
}

// channelPointers is not copied. The new block starts with an empty table, and getChannelPointers
// rebuilds it to point into this block's own samples rather than into the other block's.
template <typename T>
SignalData<T>::SignalData(const SignalData& other)
    : numSamples(other.numSamples), numChannels(other.numChannels), stride(other.stride) {
  const std::size_t elements = static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(stride);
  samples = static_cast<T*>(BlockRecycler::allocate(elements * sizeof(T)));
  try {
    // Copies the whole block, padding included, as bytes. If this throws, the catch hands the new
    // block back to the recycler before rethrowing, because the destructor does not run for a
    // constructor that throws.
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
// allocate_shared with the recycling allocator puts the owner count and the SignalData in one
// allocation, drawn from recycled memory.
template <typename T, typename... Args>
std::shared_ptr<SignalData<T>> makeBlock(Args&&... args) {
  return std::allocate_shared<SignalData<T>>(RecyclingAllocator<SignalData<T>>(),
                                             std::forward<Args>(args)...);
}
}  // namespace

// A block is made even for 0 x 0, so hasStorage() is true here, unlike for a default-constructed
// signal. makeBlock receives the raw counts and clamps them itself.
template <typename T>
Signal<T>::Signal(int channels, int samplesPerChannel)
    : numChannels(channels < 0 ? 0 : channels),
      numSamples(samplesPerChannel < 0 ? 0 : samplesPerChannel),
      data(makeBlock<T>(channels, samplesPerChannel)) {}

namespace {
// The exact non-template overloads for float and complex<float> win overload resolution and use
// platform::set. double and complex<double> fall through to the loop template.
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
  // The block is new and owned only here, so the ensureUnique inside getWritableChannel makes no
  // copy. Only the first numSamples elements of each row are set, and the padding stays undefined.
  for (int c = 0; c < numChannels; ++c) checkStatus(fill(value, getWritableChannel(c), numSamples));
}

template <typename T>
void Signal<T>::ensureUnique() {
  // A block still shared with other owners is replaced by a private copy, and those owners keep
  // the old one. A signal without a block is left as it is.
  if (data && !isSoleOwner(data)) data = makeBlock<T>(*data);
}

template <typename T>
T** Signal<T>::getChannelPointers() {
  ensureUnique();
  if (!data) return nullptr;
  // The table is built once per block, so it is only valid while the block's address stays the
  // same. With zero channels the table stays empty and the function returns nullptr.
  if (data->channelPointers.empty() && data->numChannels != 0) {
    data->channelPointers.resize(static_cast<std::size_t>(data->numChannels));
    for (int c = 0; c < data->numChannels; ++c) {
      data->channelPointers[static_cast<std::size_t>(c)] =
          data->samples + static_cast<std::ptrdiff_t>(c) * data->stride;
    }
  }
  return data->channelPointers.empty() ? nullptr : data->channelPointers.data();
}

// These explicit instantiations match the extern declarations in the header, so other files link
// to these definitions instead of instantiating the templates themselves.
template class SignalData<float>;
template class SignalData<double>;
template class SignalData<std::complex<float>>;
template class SignalData<std::complex<double>>;
template class Signal<float>;
template class Signal<double>;
template class Signal<std::complex<float>>;
template class Signal<std::complex<double>>;

// ---------------------------------------------------------------- whole-signal operations

namespace {

// A new signal of the source's size whose channel c is written by
// op(source channel c, result channel c, numSamples); nothing is written when
// there are no samples.
template <typename Result, typename Source, typename Op>
Result mapChannels(const Source& source, Op op) {
  const int numSamples = source.getNumSamples();
  Result result(source.getNumChannels(), numSamples);
  if (numSamples > 0) {
    for (int c = 0; c < source.getNumChannels(); ++c) {
      checkStatus(op(source.getChannel(c), result.getWritableChannel(c), numSamples));
    }
  }
  return result;
}

// The scalar type of a sample; a complex sample holds two side by side.
template <typename T>
struct ScalarOf {
  using type = T;
};
template <typename T>
struct ScalarOf<std::complex<T>> {
  using type = T;
};

// Every scalar part converted to the result's precision: float to double
// exactly, double to the nearest float.
template <typename Result, typename Source>
Result convertPrecision(const Source& source) {
  using From = typename Source::SampleType;
  using To = typename Result::SampleType;
  using FromScalar = typename ScalarOf<From>::type;
  using ToScalar = typename ScalarOf<To>::type;
  // parts is 2 for complex samples and 1 for real ones. A complex<float> channel of 100 samples is
  // therefore converted as 200 floats, which relies on std::complex laying out its real and
  // imaginary parts as a two-element array. Padding is not converted.
  constexpr int parts = sizeof(From) / sizeof(FromScalar);
  return mapChannels<Result>(source, [](const From* src, To* dst, int numSamples) {
    return platform::convert(reinterpret_cast<const FromScalar*>(src), reinterpret_cast<ToScalar*>(dst),
                             parts * numSamples);
  });
}

}  // namespace

Signal32 Signal32::createMultichannelSignal(int n) const {
  // For n < 2 the copy shares this block and keeps this signal's own channel count, even when that
  // count is 0 or above 1.
  if (n < 2) return *this;
  Signal32 result(n, numSamples);
  if (numSamples <= 0) return result;
  // A signal without a channel 0 has nothing to duplicate; reading one would
  // run past its block, so the copies are silence instead.
  const bool hasChannelZero = data && numChannels > 0;
  for (int c = 0; c < n; ++c) {
    if (hasChannelZero) {
      // Every output channel reads channel 0 of the source, so each one is an identical copy.
      vo::copy(getChannel(0), result.getWritableChannel(c), numSamples);
    } else {
      vo::setToZero(result.getWritableChannel(c), numSamples);
    }
  }
  return result;
}

std::vector<Signal32> Signal32::toVectorOfChannels() const {
  std::vector<Signal32> channels;
  channels.reserve(static_cast<std::size_t>(numChannels));
  for (int c = 0; c < numChannels; ++c) {
    Signal32 channel(1, numSamples);
    // Each channel gets a block of its own, and the samples are copied only when there are any.
    // The reserve call keeps push_back from reallocating the vector.
    if (numSamples > 0) vo::copy(getChannel(c), channel.getWritableChannel(0), numSamples);
    channels.push_back(std::move(channel));
  }
  return channels;
}

ComplexSignal32 ComplexSignal32::operator*(std::complex<float> factor) const {
  return mapChannels<ComplexSignal32>(
      *this, [factor](const std::complex<float>* src, std::complex<float>* dst, int numSamples) {
        // Each element is multiplied as a complex number into a new signal. Padding in the result
        // stays undefined.
        return platform::constantMultiply(src, factor, dst, numSamples);
      });
}

// All four conversions go through convertPrecision, which uses the same channel mapping; they
// differ only in the direction of the conversion.
Signal64 Signal32::toSignal64() const { return convertPrecision<Signal64>(*this); }
Signal32 Signal64::toSignal32() const { return convertPrecision<Signal32>(*this); }
ComplexSignal64 ComplexSignal32::toComplexSignal64() const {
  return convertPrecision<ComplexSignal64>(*this);
}
ComplexSignal32 ComplexSignal64::toComplexSignal32() const {
  return convertPrecision<ComplexSignal32>(*this);
}

// ---------------------------------------------------------------- empties

// The empties need no dynamic initialisation (their constructors are constant
// expressions), so they exist before any other initialiser reads them.
const Signal32 Signal32::empty;
const Signal64 Signal64::empty;
const ComplexSignal32 ComplexSignal32::empty;
const ComplexSignal64 ComplexSignal64::empty;

}  // namespace orvan
