#pragma once
// NumberFormatConversion: raw PCM sample buffers to and from Signal32.
//
//   to float                            from float (clamp, then round ties to even)
//   UInt8   (s - 127) / 128             x * 128 + 127 in float, 0 .. 255
//   Int8    s / 128                     x * 128 in float, -128 .. 127
//   Int16   s / 2^15                    x * 2^15 in float, -32768 .. 32767
//   Int24   s / 2^23 (3 bytes)          as Int32, then its top 3 bytes (a floor at 24 bits)
//   Int32   float(s) / 2^31             x * 2^31 in double, -2^31 .. 2^31 - 1
//   Float32 copied                      copied
//   Float64 rounded to float            widened
//
// The UInt8 zero point is 127, not 128, in both directions. A NaN sample is
// written as the format's zero point (127 for UInt8, 0 for the signed formats);
// the float formats copy it. Samples are little-endian unless the format was
// set big-endian; 8-bit formats have no byte order.
//
// Buffers are interleaved (sample i of channel c at (i * C + c) samples, C the
// signal's channel count) or planar (one buffer per channel); the caller sizes
// them for the signal's channels and samples. A little-endian Float32 buffer
// must be 4-byte aligned (it is read as floats); the others take any address.
// Planar buffers are passed as void* const* (a float** would pick the
// interleaved overload).
//
// setFormat resolves the format once into a pair of converter functions, so
// per-sample loops never branch on it. After setFormat with a value that names
// no format the conversions throw std::invalid_argument. One thread at a time
// per object.

#include <cstdint>
#include <functional>

#include "DspCore/Signal.h"

namespace orvan {

enum class NumberFormat : std::int32_t {
  UInt8 = 0,  // unsigned, zero at 127
  Int8 = 1,
  Int16 = 2,
  Int24 = 3,  // packed in 3 bytes
  Int32 = 4,
  Float32 = 5,
  Float64 = 6,
};

class NumberFormatConversion {
 public:
  // Float32, little-endian.
  NumberFormatConversion();

  // Stores the format and byte order and installs their converters. A value
  // outside 0..6 is stored with 0 bytes per sample and leaves the converters
  // alone; conversions then throw until a valid format is set.
  void setFormat(NumberFormat format, bool bigEndian);
  // Integer PCM by bit depth: 1..8 bits UInt8 (no byte order), 9..16 Int16,
  // 17..24 Int24, 25..32 Int32. Any other depth returns false and keeps the
  // current format.
  bool setPcmFormat(int bitsPerSample, bool bigEndian);

  NumberFormat getFormat() const { return format; }
  bool isBigEndian() const { return bigEndian; }
  // Bytes per sample of the current format; 0 for a value that names none.
  int getBytesPerSample() const { return bytesPerSample; }

  static int getNumberOfBitsPerSample(NumberFormat format);  // -1 outside 0..6
  static int getFrameSize(NumberFormat format);              // bytes per sample; -1 outside 0..6
  // dst[i] = src[numBytes - 1 - i]; the ranges must not overlap.
  static void reverseByteOrder(const void* src, void* dst, int numBytes);

  // Fill the existing signal (its sizes are kept) from an interleaved buffer
  // or one buffer per channel. The signal is detached before it is written.
  void convertToSignal32(const void* interleaved, Signal32& signal) const;
  void convertToSignal32(const void* const* planar, Signal32& signal) const;
  // Writes every channel of the signal into an interleaved buffer.
  void convertFromSignal32(const Signal32& signal, void* interleaved) const;

  // (source samples, destination floats, count, source stride in samples)
  using ToFloat = std::function<void(const void*, float*, int, int)>;
  // (source floats, destination samples, count, destination stride in samples)
  using FromFloat = std::function<void(const float*, void*, int, int)>;

 private:
  void checkFormat() const;

  NumberFormat format = NumberFormat::Float32;
  bool bigEndian = false;
  std::int32_t bytesPerSample = 4;
  ToFloat toFloat;
  FromFloat fromFloat;
};

}  // namespace orvan
