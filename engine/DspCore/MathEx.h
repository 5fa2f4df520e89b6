#pragma once
// Scalar helpers: decibels, powers of two, rounding, phase wrapping and
// reverberation time. Stateless; never throws; follows float arithmetic.

#include <cstdint>
#include <cstring>

namespace orvan {

class MathEx {
 public:
  static float toDecibel(float x);               // 20 log10(x)
  static float toDecibel(float x, float floor);  // floor for 0, NaN, negatives and values below it
  static float fromDecibel(float dB);            // 10^(dB / 20)
  static int findLargerPowerOfTwo(int n);        // smallest power of two >= n; 1 for n <= 1; n <= 2^30
  static int findNearestPowerOfTwo(int n);       // a tie gives the smaller power; 0 for n <= 0
  static int log2(int n);                        // floor(log2(n)); 0 for n <= 1, negatives included
  static std::int64_t roundToInt64(double x);    // halves away from zero
  // Nearest integer, ties to even, for |v| < 2^31 (not NaN). Adding 1.5 * 2^52
  // leaves the integer in the low bits of the mantissa and the default
  // rounding mode breaks the tie; inline so that conversion loops vectorise.
  static std::int32_t roundTiesToEven(double v) {
    const double shifted = v + 6755399441055744.0;
    std::int64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<std::int32_t>(bits);
  }
  static float toMinusPiToPi(float x);  // x less the nearest multiple of 2 pi
  static float reverbTimeToGain(float t, float dt);
  static float gainToReverbTime(float g, float dt);
};

// Floored remainder: the result has the sign of b (or is 0); b == 0 returns a.
float remainder(float a, float b);

}  // namespace orvan
