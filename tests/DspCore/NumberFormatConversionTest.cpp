/*
 * Checks NumberFormatConversion, which turns stored samples of seven integer and float formats, in
 * either byte order, into Signal32 channels and back. Single-sample helpers pin down exact
 * decoding, rounding and clamping. A generated stream then round-trips interleaved and planar
 * buffers through every format, byte order and channel count. Further tests cover the default
 * format, format choice by bit depth, writing into a copied signal, empty signals, and an unknown
 * format, for which every conversion must throw without writing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "DspCore/NumberFormatConversion.h"

namespace orvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Names follow the enum values 0 to 6 in the order of kAllFormats; any other value reads as
// "invalid", so traces stay printable for out-of-range formats.
const char* nameOf(NumberFormat format) {
  static const char* const names[] = {"UInt8", "Int8", "Int16", "Int24", "Int32", "Float32", "Float64"};
  const auto value = static_cast<int>(format);
  return value >= 0 && value <= 6 ? names[value] : "invalid";
}

std::string traceOf(NumberFormat format, bool bigEndian) {
  return std::string(nameOf(format)) + (bigEndian ? " big-endian" : " little-endian");
}

// Returns a converter already set to the format and byte order, so tests can build one inline.
NumberFormatConversion converterFor(NumberFormat format, bool bigEndian) {
  NumberFormatConversion converter;
  converter.setFormat(format, bigEndian);
  return converter;
}

// The bytes of a float or double as this host stores them, reversed on request.
template <typename T>
Bytes bytesOf(T value, bool bigEndian) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  if (bigEndian) std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Decodes one sample into a one-channel, one-frame signal; bytes must hold at least one sample of
// the format.
float decodeOne(NumberFormat format, bool bigEndian, const Bytes& bytes) {
  Signal32 signal(1, 1);
  converterFor(format, bigEndian).convertToSignal32(bytes.data(), signal);
  return signal.getChannel(0)[0];
}

// Encodes x from a one-sample signal.
Bytes encodeOne(NumberFormat format, bool bigEndian, float x) {
  Signal32 signal(1, 1, x);
  const NumberFormatConversion converter = converterFor(format, bigEndian);
  // Sized from the configured format to hold exactly one sample, and pre-filled with 0xAA so that
  // any byte the converter leaves unwritten shows up in the comparison.
  Bytes bytes(static_cast<std::size_t>(converter.getBytesPerSample()), 0xAA);
  converter.convertFromSignal32(signal, bytes.data());
  return bytes;
}

// Every valid format in enum order, for the tests that loop over all of them.
constexpr NumberFormat kAllFormats[] = {NumberFormat::UInt8,  NumberFormat::Int8,  NumberFormat::Int16,
                                        NumberFormat::Int24,  NumberFormat::Int32, NumberFormat::Float32,
                                        NumberFormat::Float64};

// Bits and bytes per sample come from static lookups; values outside 0 to 6, here 7 and -1, give
// -1 for both.
TEST(NumberFormatConversionTest, BitsAndBytesPerFormat) {
  struct Case {
    std::int32_t value;
    int bits;
    int bytes;
  };
  const Case cases[] = {{0, 8, 1},  {1, 8, 1},  {2, 16, 2},  {3, 24, 3},  {4, 32, 4},
                        {5, 32, 4}, {6, 64, 8}, {7, -1, -1}, {-1, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto format = static_cast<NumberFormat>(c.value);
    EXPECT_EQ(NumberFormatConversion::getNumberOfBitsPerSample(format), c.bits);
    EXPECT_EQ(NumberFormatConversion::getFrameSize(format), c.bytes);
  }
}

// A fresh converter reads the float array as interleaved Float32, so sample 0 goes to channel 0
// and sample 1 to channel 1 of the single frame.
TEST(NumberFormatConversionTest, NewConverterIsLittleEndianFloat32) {
  NumberFormatConversion converter;
  EXPECT_EQ(converter.getFormat(), NumberFormat::Float32);
  EXPECT_FALSE(converter.isBigEndian());
  EXPECT_EQ(converter.getBytesPerSample(), 4);
  const float samples[] = {0.25f, -3.5f};
  Signal32 signal(2, 1);
  converter.convertToSignal32(samples, signal);
  EXPECT_EQ(signal.getChannel(0)[0], 0.25f);
  EXPECT_EQ(signal.getChannel(1)[0], -3.5f);
}

// reverseByteOrder writes the first count bytes of src into dst backwards and leaves the rest of
// dst alone; a count of zero or less writes nothing.
TEST(NumberFormatConversionTest, ReverseByteOrder) {
  const std::uint8_t src[] = {1, 2, 3, 4, 5};
  std::uint8_t dst[] = {9, 9, 9, 9, 9};
  NumberFormatConversion::reverseByteOrder(src, dst, 3);
  EXPECT_EQ(Bytes(dst, dst + 5), (Bytes{3, 2, 1, 9, 9}));
  NumberFormatConversion::reverseByteOrder(src, dst, 0);
  NumberFormatConversion::reverseByteOrder(src, dst, -2);
  EXPECT_EQ(Bytes(dst, dst + 5), (Bytes{3, 2, 1, 9, 9}));
}

TEST(NumberFormatConversionTest, DecodesStoredSamples) {
  struct Case {
    NumberFormat format;
    bool bigEndian;
    Bytes bytes;
    float expected;
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Integer formats divide by 2^(bits - 1), so the big-endian Int16 bytes 0xFF 0xFE hold -2 and
  // decode to -2 / 32768. UInt8 subtracts 127 first, so 0 gives -127 / 128 and 255 gives exactly
  // 1.
  const Case cases[] = {
      // UInt8 is centred on 127; 8-bit formats ignore the byte order.
      {NumberFormat::UInt8, false, {127}, 0.0f},
      {NumberFormat::UInt8, false, {0}, -0.9921875f},
      {NumberFormat::UInt8, false, {255}, 1.0f},
      {NumberFormat::UInt8, true, {128}, 1.0f / 128},
      {NumberFormat::Int8, false, {0x80}, -1.0f},
      {NumberFormat::Int8, true, {0x7F}, 127.0f / 128},
      {NumberFormat::Int8, false, {0x01}, 1.0f / 128},
      {NumberFormat::Int16, false, {0x00, 0x80}, -1.0f},
      {NumberFormat::Int16, false, {0xFF, 0x7F}, 32767.0f / 32768},
      {NumberFormat::Int16, false, {0x01, 0x00}, 1.0f / 32768},
      {NumberFormat::Int16, true, {0x00, 0x01}, 1.0f / 32768},
      {NumberFormat::Int16, true, {0xFF, 0xFE}, -2.0f / 32768},
      // 0x123456 is stored least significant byte first unless big-endian.
      {NumberFormat::Int24, false, {0x56, 0x34, 0x12}, 0x123456 / 8388608.0f},
      {NumberFormat::Int24, true, {0x12, 0x34, 0x56}, 0x123456 / 8388608.0f},
      {NumberFormat::Int24, false, {0xFF, 0xFF, 0xFF}, -1.0f / 8388608},
      {NumberFormat::Int24, false, {0x00, 0x00, 0x80}, -1.0f},
      {NumberFormat::Int24, true, {0x80, 0x00, 0x00}, -1.0f},
      {NumberFormat::Int32, false, {0x01, 0x00, 0x00, 0x00}, 1.0f / 2147483648.0f},
      {NumberFormat::Int32, false, {0x00, 0x00, 0x00, 0x80}, -1.0f},
      // 2^31 - 1 is rounded to single precision first: exactly 1.
      {NumberFormat::Int32, false, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
      {NumberFormat::Int32, true, {0x00, 0x00, 0x01, 0x00}, 256.0f / 2147483648.0f},
      {NumberFormat::Float32, false, bytesOf(-0.375f, false), -0.375f},
      {NumberFormat::Float32, true, bytesOf(-0.375f, true), -0.375f},
      {NumberFormat::Float32, false, bytesOf(kNaN, false), kNaN},
      {NumberFormat::Float64, false, bytesOf(0.1, false), 0.1f},
      {NumberFormat::Float64, true, bytesOf(0.1, true), 0.1f},
      {NumberFormat::Float64, true, bytesOf(1e300, true), std::numeric_limits<float>::infinity()},
  };
  // NaN never equals itself, so a NaN expectation is checked with isnan instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(traceOf(c.format, c.bigEndian) + " " + testing::PrintToString(c.bytes));
    const float x = decodeOne(c.format, c.bigEndian, c.bytes);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(x));
    } else {
      EXPECT_EQ(x, c.expected);
    }
  }
}

TEST(NumberFormatConversionTest, EncodesWithClampsAndTiesToEven) {
  struct Case {
    NumberFormat format;
    bool bigEndian;
    float x;
    Bytes expected;
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  const float lsb8 = 1.0f / 128, lsb16 = 1.0f / 32768, lsb24 = 1.0f / 8388608, lsb32 = 1.0f / 2147483648.0f;
  // Integer encoding scales by 2^(bits - 1), rounds ties to even and clamps to the format's range,
  // and writes NaN as zero (127 for UInt8). For example, Int8 2.5 lsb gives 2, and -1.5 lsb gives
  // -2, stored as 0xFE. Int24 -1.5 lsb24 is -384 in 32-bit steps, and shifting right by 8 floors
  // it to -2, stored as 0xFE 0xFF 0xFF.
  const Case cases[] = {
      {NumberFormat::UInt8, false, 0.0f, {127}},
      {NumberFormat::UInt8, false, 1.0f, {255}},
      {NumberFormat::UInt8, false, -1.0f, {0}},  // clamped from -1
      {NumberFormat::UInt8, true, 2.0f, {255}},
      {NumberFormat::UInt8, false, 0.5f * lsb8, {128}},  // 127.5 -> 128
      {NumberFormat::UInt8, false, 1.5f * lsb8, {128}},  // 128.5 -> 128
      {NumberFormat::UInt8, false, kNaN, {127}},         // NaN is silence
      {NumberFormat::Int8, false, 1.0f, {0x7F}},
      {NumberFormat::Int8, false, -1.0f, {0x80}},
      {NumberFormat::Int8, false, 2.5f * lsb8, {0x02}},
      {NumberFormat::Int8, false, -1.5f * lsb8, {0xFE}},
      {NumberFormat::Int8, false, kNaN, {0x00}},
      {NumberFormat::Int16, false, 1.0f, {0xFF, 0x7F}},  // clamped from 32768
      {NumberFormat::Int16, false, -1.0f, {0x00, 0x80}},
      {NumberFormat::Int16, true, 1.0f, {0x7F, 0xFF}},
      {NumberFormat::Int16, false, 0.5f * lsb16, {0x00, 0x00}},
      {NumberFormat::Int16, false, 1.5f * lsb16, {0x02, 0x00}},
      {NumberFormat::Int16, false, 2.5f * lsb16, {0x02, 0x00}},
      {NumberFormat::Int16, false, -0.5f * lsb16, {0x00, 0x00}},
      {NumberFormat::Int16, true, -1.5f * lsb16, {0xFF, 0xFE}},
      {NumberFormat::Int16, false, kInf, {0xFF, 0x7F}},
      {NumberFormat::Int16, false, -kInf, {0x00, 0x80}},
      {NumberFormat::Int16, false, kNaN, {0x00, 0x00}},
      // Int24 keeps the top 24 bits of the rounded 32-bit value: a floor.
      {NumberFormat::Int24, false, 0.5f * lsb24, {0x00, 0x00, 0x00}},
      {NumberFormat::Int24, false, -0.5f * lsb24, {0xFF, 0xFF, 0xFF}},
      {NumberFormat::Int24, false, 1.5f * lsb24, {0x01, 0x00, 0x00}},
      {NumberFormat::Int24, false, -1.5f * lsb24, {0xFE, 0xFF, 0xFF}},
      {NumberFormat::Int24, false, 0x123456 * lsb24, {0x56, 0x34, 0x12}},
      {NumberFormat::Int24, true, 0x123456 * lsb24, {0x12, 0x34, 0x56}},
      {NumberFormat::Int24, false, 1.0f, {0xFF, 0xFF, 0x7F}},
      {NumberFormat::Int24, true, -1.0f, {0x80, 0x00, 0x00}},
      {NumberFormat::Int24, false, kNaN, {0x00, 0x00, 0x00}},
      {NumberFormat::Int32, false, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
      {NumberFormat::Int32, false, -1.0f, {0x00, 0x00, 0x00, 0x80}},
      {NumberFormat::Int32, true, 1.0f, {0x7F, 0xFF, 0xFF, 0xFF}},
      {NumberFormat::Int32, false, 0.5f * lsb32, {0x00, 0x00, 0x00, 0x00}},
      {NumberFormat::Int32, false, 1.5f * lsb32, {0x02, 0x00, 0x00, 0x00}},
      {NumberFormat::Int32, false, 2.5f * lsb32, {0x02, 0x00, 0x00, 0x00}},
      {NumberFormat::Int32, false, kNaN, {0x00, 0x00, 0x00, 0x00}},
      {NumberFormat::Float32, false, -0.375f, bytesOf(-0.375f, false)},
      {NumberFormat::Float32, true, -0.375f, bytesOf(-0.375f, true)},
      {NumberFormat::Float32, false, 3.0f, bytesOf(3.0f, false)},  // no clamp
      {NumberFormat::Float64, false, 0.1f, bytesOf(static_cast<double>(0.1f), false)},
      {NumberFormat::Float64, true, 0.1f, bytesOf(static_cast<double>(0.1f), true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(traceOf(c.format, c.bigEndian) + " x = " + testing::PrintToString(c.x));
    EXPECT_EQ(encodeOne(c.format, c.bigEndian, c.x), c.expected);
  }
}

// An interleaved stream of random samples in each format, stored as the format
// stores them, with the float each one stands for; the first four hit the ends
// of the integer ranges. Int32 samples are multiples of 256 (24 significant
// bits, which a float holds), so every sample survives a round trip.
struct Stream {
  // Samples of all channels frame by frame, each in the format's stored width and byte order.
  Bytes interleaved;
  std::vector<Bytes> planar;  // one buffer per channel
  std::vector<float> values;  // interleaved
};

// Each sample's bytes are appended both to the interleaved buffer and to its channel's planar
// buffer, along with the exact float it must decode to; sample i goes to channel i % channels.
Stream randomStream(NumberFormat format, bool bigEndian, int channels, int frames) {
  // size is bytes per sample and bits the nominal width, both looked up from the format.
  const int size = NumberFormatConversion::getFrameSize(format);
  const int bits = NumberFormatConversion::getNumberOfBitsPerSample(format);
  const std::uint32_t ends[] = {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0u};
  Stream stream;
  stream.planar.resize(static_cast<std::size_t>(channels));
  // A fixed seed and a linear congruential step make the stream the same on every run.
  std::uint32_t state = 12345u;
  for (int i = 0; i < frames * channels; ++i) {
    state = state * 1664525u + 1013904223u;
    // The first four samples take the range ends instead; for Int16 these become -32768, 32767, -1
    // and 0 after the shift.
    const std::uint32_t random = i < 4 ? ends[i] : state;
    std::uint64_t stored = 0;
    double value = 0.0;
    if (format == NumberFormat::UInt8) {
      // UInt8 keeps the top byte and decodes relative to 127, so 0x80000000 gives 128 and the
      // value 1 / 128.
      stored = random >> 24;
      value = (static_cast<double>(stored) - 127.0) / 128.0;
    } else if (format == NumberFormat::Float32 || format == NumberFormat::Float64) {
      // The top 24 bits as a signed integer, scaled by 2^-23, give a float in [-1, 1) that both
      // float widths hold exactly.
      const float x = std::ldexp(static_cast<float>(static_cast<std::int32_t>(random) >> 8), -23);
      if (format == NumberFormat::Float32) {
        std::uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        stored = b;
      } else {
        // Float64 stores the same value widened to double, so narrowing it back on decode returns
        // x exactly.
        const double wide = x;
        std::memcpy(&stored, &wide, sizeof stored);
      }
      value = x;
    } else {
      std::int64_t s = static_cast<std::int32_t>(random) >> (32 - bits);
      if (format == NumberFormat::Int32) s &= ~std::int64_t(255);
      stored = static_cast<std::uint64_t>(s);
      // ldexp by 1 - bits divides by 2^(bits - 1), the same scale the converter uses, so 32767 in
      // Int16 becomes 32767 / 32768.
      value = std::ldexp(static_cast<double>(s), 1 - bits);
    }
    Bytes sample(static_cast<std::size_t>(size));
    // Bytes are laid out least significant first, then reversed for big-endian; for a negative s,
    // the bits above the sample width are dropped.
    for (int b = 0; b < size; ++b) sample[std::size_t(b)] = static_cast<std::uint8_t>(stored >> (8 * b));
    if (bigEndian) std::reverse(sample.begin(), sample.end());
    Bytes& channel = stream.planar[static_cast<std::size_t>(i % channels)];
    channel.insert(channel.end(), sample.begin(), sample.end());
    stream.interleaved.insert(stream.interleaved.end(), sample.begin(), sample.end());
    stream.values.push_back(static_cast<float>(value));
  }
  return stream;
}

// Frame i of channel c sits at i * channels + c in the interleaved list; ASSERT_EQ returns from
// this helper at the first mismatch.
void expectValues(const Signal32& signal, const std::vector<float>& interleaved) {
  const int channels = signal.getNumChannels();
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < signal.getNumSamples(); ++i) {
      ASSERT_EQ(signal.getChannel(c)[i], interleaved[std::size_t(i * channels + c)])
          << "channel " << c << " sample " << i;
    }
  }
}

// Every format and byte order, one channel (the bulk paths) and three.
TEST(NumberFormatConversionTest, InterleavedAndPlanarBuffersRoundTrip) {
  constexpr int kFrames = 37;
  for (NumberFormat format : kAllFormats) {
    for (bool bigEndian : {false, true}) {
      for (int channels : {1, 3}) {
        SCOPED_TRACE(traceOf(format, bigEndian) + ", " + std::to_string(channels) + " channels");
        const Stream stream = randomStream(format, bigEndian, channels, kFrames);
        const NumberFormatConversion converter = converterFor(format, bigEndian);

        // Decoding interleaved input and planar input, which takes one pointer per channel, must
        // give the same values.
        Signal32 fromInterleaved(channels, kFrames);
        converter.convertToSignal32(stream.interleaved.data(), fromInterleaved);
        expectValues(fromInterleaved, stream.values);

        std::vector<const void*> planar;
        for (const Bytes& channel : stream.planar) planar.push_back(channel.data());
        Signal32 fromPlanar(channels, kFrames);
        converter.convertToSignal32(planar.data(), fromPlanar);
        expectValues(fromPlanar, stream.values);

        // Encoding the decoded signal into a 0xAA-filled buffer must reproduce the stored bytes
        // exactly, which holds because the stream uses only values each format represents.
        Bytes written(stream.interleaved.size(), 0xAA);
        converter.convertFromSignal32(fromInterleaved, written.data());
        EXPECT_EQ(written, stream.interleaved);
      }
    }
  }
}

TEST(NumberFormatConversionTest, InterleavedStereoInt16KeepsFrameOrder) {
  const std::int16_t interleaved[] = {100, -200, 300, -400};  // L0 R0 L1 R1
  const NumberFormatConversion converter = converterFor(NumberFormat::Int16, false);
  Signal32 signal(2, 2);
  // Interleaved samples alternate channels, so even positions fill channel 0 and odd positions
  // channel 1; writing back must restore the same order.
  converter.convertToSignal32(interleaved, signal);
  EXPECT_EQ(signal.getChannel(0)[0], 100.0f / 32768);
  EXPECT_EQ(signal.getChannel(0)[1], 300.0f / 32768);
  EXPECT_EQ(signal.getChannel(1)[0], -200.0f / 32768);
  EXPECT_EQ(signal.getChannel(1)[1], -400.0f / 32768);
  std::int16_t written[4] = {};
  converter.convertFromSignal32(signal, written);
  EXPECT_EQ(std::vector<std::int16_t>(written, written + 4),
            std::vector<std::int16_t>(interleaved, interleaved + 4));
}

TEST(NumberFormatConversionTest, ConvertingIntoASharedSignalLeavesTheOtherOwnerAlone) {
  Signal32 original(2, 3, 0.5f);
  Signal32 copy = original;
  const std::int16_t interleaved[] = {1, 2, 3, 4, 5, 6};
  // copy was made from original; converting into it must give copy its own buffer and leave every
  // sample of original at 0.5.
  converterFor(NumberFormat::Int16, false).convertToSignal32(interleaved, copy);
  EXPECT_NE(copy.getData(), original.getData());
  EXPECT_EQ(copy.getChannel(1)[2], 6.0f / 32768);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(original.getChannel(c)[i], 0.5f);
  }
}

// Zero samples or zero channels make every conversion a no-op: the buffer keeps its 0xAA bytes and
// a default signal gains no storage.
TEST(NumberFormatConversionTest, NothingToConvertWritesNothing) {
  for (NumberFormat format : kAllFormats) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(traceOf(format, bigEndian));
      const NumberFormatConversion converter = converterFor(format, bigEndian);
      Bytes buffer(16, 0xAA);
      converter.convertFromSignal32(Signal32(2, 0), buffer.data());
      converter.convertFromSignal32(Signal32(), buffer.data());
      EXPECT_EQ(buffer, Bytes(16, 0xAA));
      Signal32 noChannels;
      converter.convertToSignal32(buffer.data(), noChannels);
      EXPECT_FALSE(noChannels.hasStorage());
      Signal32 noSamples(2, 0);
      converter.convertToSignal32(buffer.data(), noSamples);
      EXPECT_EQ(noSamples.getNumSamples(), 0);
    }
  }
}

TEST(NumberFormatConversionTest, SetPcmFormatChoosesTheIntegerFormatByBytes) {
  struct Case {
    int bits;
    bool accepted;
    NumberFormat format;  // when accepted
    bool bigEndian;       // stored, when accepted
  };
  // Bit depths round up to whole bytes, so 9 to 16 bits choose Int16 and 20 bits choose Int24. 1
  // to 8 bits choose UInt8 and store little-endian even though true is passed. Zero, negatives and
  // anything over 32 are refused.
  const Case cases[] = {
      {1, true, NumberFormat::UInt8, false},
      {8, true, NumberFormat::UInt8, false},
      {9, true, NumberFormat::Int16, true},
      {12, true, NumberFormat::Int16, true},
      {16, true, NumberFormat::Int16, true},
      {20, true, NumberFormat::Int24, true},
      {24, true, NumberFormat::Int24, true},
      {25, true, NumberFormat::Int32, true},
      {32, true, NumberFormat::Int32, true},
      {0, false, {}, false},
      {33, false, {}, false},
      {64, false, {}, false},
      {-1, false, {}, false},
      {-8, false, {}, false},
      {-9, false, {}, false},
      {std::numeric_limits<int>::max(), false, {}, false},
      {std::numeric_limits<int>::min(), false, {}, false},
  };
  // Each converter starts as big-endian Float64, so a refused bit depth can be seen to leave both
  // the format and the byte order unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    NumberFormatConversion converter;
    converter.setFormat(NumberFormat::Float64, true);
    EXPECT_EQ(converter.setPcmFormat(c.bits, true), c.accepted);
    const NumberFormat expected = c.accepted ? c.format : NumberFormat::Float64;
    EXPECT_EQ(converter.getFormat(), expected);
    EXPECT_EQ(converter.isBigEndian(), c.accepted ? c.bigEndian : true);
    EXPECT_EQ(converter.getBytesPerSample(), NumberFormatConversion::getFrameSize(expected));
  }
}

// Unlike setPcmFormat, setFormat keeps the requested big-endian flag for 8-bit formats, yet a
// single byte encodes the same either way.
TEST(NumberFormatConversionTest, EightBitFormatsIgnoreTheByteOrderButStoreIt) {
  for (NumberFormat format : {NumberFormat::UInt8, NumberFormat::Int8}) {
    SCOPED_TRACE(nameOf(format));
    NumberFormatConversion converter;
    converter.setFormat(format, true);
    EXPECT_TRUE(converter.isBigEndian());
    EXPECT_EQ(encodeOne(format, true, 0.5f), encodeOne(format, false, 0.5f));
  }
}

// Format 7 is stored as given, with zero bytes per sample, and all three conversion calls throw
// invalid_argument; the checks after them show the signal and the output left as they were.
TEST(NumberFormatConversionTest, UnknownFormatIsStoredAndConversionsRefuse) {
  NumberFormatConversion converter;
  converter.setFormat(NumberFormat::Int16, false);
  converter.setFormat(static_cast<NumberFormat>(7), true);
  EXPECT_EQ(static_cast<int>(converter.getFormat()), 7);
  EXPECT_TRUE(converter.isBigEndian());
  EXPECT_EQ(converter.getBytesPerSample(), 0);

  const std::int16_t interleaved[] = {1, 2, 3, 4};
  Signal32 signal(2, 2, 0.25f);
  EXPECT_THROW(converter.convertToSignal32(interleaved, signal), std::invalid_argument);
  // Planar input gets one pointer per channel, each two samples long.
  const void* planar[] = {interleaved, interleaved + 2};
  EXPECT_THROW(converter.convertToSignal32(planar, signal), std::invalid_argument);
  std::int16_t written[4] = {};
  EXPECT_THROW(converter.convertFromSignal32(signal, written), std::invalid_argument);
  EXPECT_EQ(signal.getChannel(0)[0], 0.25f);
  EXPECT_EQ(written[0], 0);

  // A valid format makes it usable again.
  converter.setFormat(NumberFormat::Int16, false);
  // With a valid format restored, decoding works again: the last sample, 4, lands in channel 1,
  // frame 1.
  converter.convertToSignal32(interleaved, signal);
  EXPECT_EQ(signal.getChannel(1)[1], 4.0f / 32768);
}

}  // namespace
}  // namespace orvan
