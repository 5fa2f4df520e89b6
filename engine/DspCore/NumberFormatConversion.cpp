/*
 * Converts raw sample buffers to and from float signals, one format at a time. Each codec struct
 * decodes or encodes a single little-endian sample; the strided loop templates walk a buffer with
 * it, passing big-endian samples through a reversed temporary. setFormat picks one loop pair for
 * the format and byte order and stores it in the two std::function members. The convert methods
 * then call that pair once per channel, with the channel count as stride and c * bytesPerSample as
 * each channel's start, after checkFormat has refused a format that names none.
 */
#include "DspCore/NumberFormatConversion.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "DspCore/MathEx.h"

namespace orvan {

// The codecs memcpy sample bytes straight into host integers and floats, so a little-endian buffer
// is decoded correctly only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are decoded as little-endian host values");

namespace {

using Byte = unsigned char;

// Below lower -> lower, else above upper -> upper, NaN -> the zero point,
// else the nearest integer. Written as selects so that the loops vectorise.
inline std::int32_t quantise(double v, double lower, double upper, double zeroPoint) {
  v = v < lower ? lower : v;
  v = v > upper ? upper : v;
  // NaN fails both comparisons above and so passes through them unchanged; here v == v is false
  // and it becomes the zero point.
  v = v == v ? v : zeroPoint;
  return MathEx::roundTiesToEven(v);
}

// One codec per format: decode reads a little-endian sample, encode writes one.
struct UInt8Codec {
  static constexpr int bytes = 1;
  // Byte 127 gives 0, byte 255 gives 128 / 128 = 1.0078 and byte 0 gives -127 / 128.
  static float decode(const Byte* p) { return static_cast<float>(int(p[0]) - 127) * (1.0f / 128.0f); }
  static void encode(float x, Byte* p) {
    // x = 0 gives 127, x = 1 gives 255, and x = -1 gives -1, which the clamp raises to 0.
    const float v = x * 128.0f + 127.0f;
    p[0] = static_cast<Byte>(quantise(v, 0.0, 255.0, 127.0));
  }
};

struct Int8Codec {
  static constexpr int bytes = 1;
  static float decode(const Byte* p) {
    // The byte is read as a signed value: 0x80 gives -128 and so -1.0, 0xFF gives -1 / 128.
    return static_cast<float>(static_cast<std::int8_t>(p[0])) * (1.0f / 128.0f);
  }
  static void encode(float x, Byte* p) {
    const float v = x * 128.0f;
    p[0] = static_cast<Byte>(quantise(v, -128.0, 127.0, 0.0));
  }
};

struct Int16Codec {
  static constexpr int bytes = 2;
  static float decode(const Byte* p) {
    std::int16_t s;
    // memcpy reads the two bytes at any alignment.
    std::memcpy(&s, p, sizeof s);
    return static_cast<float>(s) * (1.0f / 32768.0f);
  }
  static void encode(float x, Byte* p) {
    const float v = x * 32768.0f;
    const auto s = static_cast<std::int16_t>(quantise(v, -32768.0, 32767.0, 0.0));
    std::memcpy(p, &s, sizeof s);
  }
};

constexpr double kTwoTo31 = 2147483648.0;

inline std::int32_t encodeInt32(float x) {
  // Scaling and clamping in double keep 2^31 - 1 exact, which a float cannot hold; x = 1.0 gives
  // 2^31, clamped to 2147483647.
  return quantise(static_cast<double>(x) * kTwoTo31, -kTwoTo31, kTwoTo31 - 1.0, 0.0);
}

struct Int24Codec {
  static constexpr int bytes = 3;
  // The three bytes become bits 8..31 of a 32-bit value, so the sign comes
  // with them and one scale serves both 24 and 32 bits.
  static float decode(const Byte* p) {
    // Bytes 00 00 80 give u = 0x80000000, read as -2^31 and so -1.0.
    const std::uint32_t u =
        (std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 24);
    return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
  }
  // Keeps the top 24 bits of the rounded 32-bit value.
  static void encode(float x, Byte* p) {
    // x = 0.5 rounds to 0x40000000 and is written as 00 00 40; the low 8 bits are dropped, not
    // rounded.
    const auto u = static_cast<std::uint32_t>(encodeInt32(x));
    p[0] = static_cast<Byte>(u >> 8);
    p[1] = static_cast<Byte>(u >> 16);
    p[2] = static_cast<Byte>(u >> 24);
  }
};

struct Int32Codec {
  static constexpr int bytes = 4;
  static float decode(const Byte* p) {
    std::int32_t s;
    std::memcpy(&s, p, sizeof s);
    return static_cast<float>(s) * (1.0f / 2147483648.0f);
  }
  static void encode(float x, Byte* p) {
    const std::int32_t s = encodeInt32(x);
    std::memcpy(p, &s, sizeof s);
  }
};

struct Float32Codec {
  static constexpr int bytes = 4;
  static float decode(const Byte* p) {
    float x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }
  static void encode(float x, Byte* p) { std::memcpy(p, &x, sizeof x); }
};

struct Float64Codec {
  static constexpr int bytes = 8;
  static float decode(const Byte* p) {
    double x;
    std::memcpy(&x, p, sizeof x);
    return static_cast<float>(x);
  }
  static void encode(float x, Byte* p) {
    const double wide = x;
    std::memcpy(p, &wide, sizeof wide);
  }
};

// Big-endian samples go through a small temporary in host byte order.
template <typename Codec, bool bigEndian>
void toFloatLoop(const void* src, float* dst, int n, int stride) {
  const auto* bytes = static_cast<const Byte*>(src);
  // The step is widened before multiplying so that large strides do not overflow an int; for Int16
  // stereo it is 4 bytes.
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * Codec::bytes;
  for (int i = 0; i < n; ++i) {
    const Byte* sample = bytes + i * step;
    if constexpr (bigEndian) {
      // Decoding from a temporary keeps the codecs to a single byte order.
      Byte native[Codec::bytes];
      NumberFormatConversion::reverseByteOrder(sample, native, Codec::bytes);
      dst[i] = Codec::decode(native);
    } else {
      dst[i] = Codec::decode(sample);
    }
  }
}

template <typename Codec, bool bigEndian>
void fromFloatLoop(const float* src, void* dst, int n, int stride) {
  auto* bytes = static_cast<Byte*>(dst);
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * Codec::bytes;
  for (int i = 0; i < n; ++i) {
    Byte* sample = bytes + i * step;
    if constexpr (bigEndian) {
      Byte native[Codec::bytes];
      Codec::encode(src[i], native);
      NumberFormatConversion::reverseByteOrder(native, sample, Codec::bytes);
    } else {
      Codec::encode(src[i], sample);
    }
  }
}

// Little-endian Float32 needs no decoding: a byte move for one channel, a
// strided pick for interleaved channels.
void float32ToFloat(const void* src, float* dst, int n, int stride) {
  // A count of zero or less copies nothing and keeps a negative byte count out of the move below.
  if (n <= 0) return;
  if (stride == 1) {
    // The byte count is formed in 64 bits: n samples of 4 bytes.
    checkStatus(platform::move(src, dst, static_cast<std::int64_t>(n) * 4));
  } else {
    // The source is read as floats here, which is why a little-endian Float32 buffer must be
    // 4-byte aligned.
    checkStatus(platform::pickStrided(static_cast<const float*>(src), dst, n, stride));
  }
}

void float32FromFloat(const float* src, void* dst, int n, int stride) {
  if (stride == 1) {
    vo::copy(src, static_cast<float*>(dst), n);
  } else {
    fromFloatLoop<Float32Codec, false>(src, dst, n, stride);
  }
}

struct ConverterPair {
  NumberFormatConversion::ToFloat toFloat;
  NumberFormatConversion::FromFloat fromFloat;
};

template <typename Codec>
ConverterPair loopsFor(bool bigEndian) {
  // Each branch names instantiations fixed at compile time, so the byte order is never tested per
  // sample.
  if (bigEndian) return {toFloatLoop<Codec, true>, fromFloatLoop<Codec, true>};
  return {toFloatLoop<Codec, false>, fromFloatLoop<Codec, false>};
}

struct FormatInfo {
  int bits;
  int bytes;
};

// Indexed by the enum value: UInt8, Int8, Int16, Int24, Int32, Float32, Float64.
constexpr FormatInfo kFormats[] = {{8, 1}, {8, 1}, {16, 2}, {24, 3}, {32, 4}, {32, 4}, {64, 8}};

bool isValid(NumberFormat format) {
  const auto value = static_cast<std::int32_t>(format);
  // Guards every index into kFormats.
  return value >= 0 && value <= 6;
}

}  // namespace

NumberFormatConversion::NumberFormatConversion() { setFormat(NumberFormat::Float32, false); }

void NumberFormatConversion::setFormat(NumberFormat newFormat, bool newBigEndian) {
  format = newFormat;
  bigEndian = newBigEndian;
  // The format and flag are stored anyway; the 0 here is what makes checkFormat throw, while the
  // old converters stay installed.
  if (!isValid(newFormat)) {
    bytesPerSample = 0;
    return;
  }
  bytesPerSample = kFormats[static_cast<int>(newFormat)].bytes;
  ConverterPair pair;
  switch (newFormat) {
    case NumberFormat::UInt8:
      // One byte has no order, so the little-endian loops serve either flag; the stored flag still
      // keeps the argument.
      pair = loopsFor<UInt8Codec>(false);
      break;
    case NumberFormat::Int8:
      pair = loopsFor<Int8Codec>(false);
      break;
    case NumberFormat::Int16:
      pair = loopsFor<Int16Codec>(bigEndian);
      break;
    case NumberFormat::Int24:
      pair = loopsFor<Int24Codec>(bigEndian);
      break;
    case NumberFormat::Int32:
      pair = loopsFor<Int32Codec>(bigEndian);
      break;
    case NumberFormat::Float32:
      // Only little-endian Float32 takes the direct copy pair; big-endian Float32 goes through the
      // reversing loops.
      pair = bigEndian ? loopsFor<Float32Codec>(true) : ConverterPair{float32ToFloat, float32FromFloat};
      break;
    case NumberFormat::Float64:
      pair = loopsFor<Float64Codec>(bigEndian);
      break;
  }
  // isValid has already admitted only the seven enum values, and each one sets pair in the switch
  // above.
  toFloat = std::move(pair.toFloat);
  fromFloat = std::move(pair.fromFloat);
}

bool NumberFormatConversion::setPcmFormat(int bitsPerSample, bool newBigEndian) {
  // In 64 bits, so that no depth overflows on the way.
  switch ((static_cast<std::int64_t>(bitsPerSample) + 7) / 8) {
    case 1:
      // 8-bit PCM is always the unsigned format, whatever byte order is asked for.
      setFormat(NumberFormat::UInt8, false);
      return true;
    case 2:
      setFormat(NumberFormat::Int16, newBigEndian);
      return true;
    case 3:
      setFormat(NumberFormat::Int24, newBigEndian);
      return true;
    case 4:
      setFormat(NumberFormat::Int32, newBigEndian);
      return true;
    default:
      return false;
  }
}

int NumberFormatConversion::getNumberOfBitsPerSample(NumberFormat format) {
  return isValid(format) ? kFormats[static_cast<int>(format)].bits : -1;
}

int NumberFormatConversion::getFrameSize(NumberFormat format) {
  return isValid(format) ? kFormats[static_cast<int>(format)].bytes : -1;
}

void NumberFormatConversion::reverseByteOrder(const void* src, void* dst, int numBytes) {
  const auto* from = static_cast<const Byte*>(src);
  auto* to = static_cast<Byte*>(dst);
  for (int i = 0; i < numBytes; ++i) to[i] = from[numBytes - 1 - i];
}

// The converters installed before an invalid setFormat would read the buffer
// with their own sample size while the channel offsets use 0 bytes: every
// channel would get channel 0. Refuse instead.
void NumberFormatConversion::checkFormat() const {
  if (bytesPerSample == 0)
    throw std::invalid_argument("NumberFormatConversion: no valid number format is set");
}

void NumberFormatConversion::convertToSignal32(const void* interleaved, Signal32& signal) const {
  const int channels = signal.getNumChannels();
  // An empty signal returns before checkFormat, so it never throws, even with no valid format set.
  if (channels <= 0) return;
  checkFormat();
  const auto* bytes = static_cast<const Byte*>(interleaved);
  for (int c = 0; c < channels; ++c) {
    // For Int16 stereo, channel 1 starts at byte 2 and each of its samples is 2 channels, or 4
    // bytes, further on.
    toFloat(bytes + static_cast<std::ptrdiff_t>(c) * bytesPerSample, signal.getWritableChannel(c),
            signal.getNumSamples(), channels);
  }
}

void NumberFormatConversion::convertToSignal32(const void* const* planar, Signal32& signal) const {
  const int channels = signal.getNumChannels();
  if (channels <= 0) return;
  checkFormat();
  for (int c = 0; c < channels; ++c)
    toFloat(planar[c], signal.getWritableChannel(c), signal.getNumSamples(), 1);
}

void NumberFormatConversion::convertFromSignal32(const Signal32& signal, void* interleaved) const {
  const int channels = signal.getNumChannels();
  if (channels <= 0) return;
  checkFormat();
  auto* bytes = static_cast<Byte*>(interleaved);
  for (int c = 0; c < channels; ++c) {
    // The same layout as the interleaved read: channel c starts at c samples and steps by the
    // channel count.
    fromFloat(signal.getChannel(c), bytes + static_cast<std::ptrdiff_t>(c) * bytesPerSample,
              signal.getNumSamples(), channels);
  }
}

}  // namespace orvan
