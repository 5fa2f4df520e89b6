#include "DspCore/MathEx.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>

namespace orvan {

float MathEx::toDecibel(float x) { return 20.0f * log10f(x); }

float MathEx::toDecibel(float x, float floor) {
  if (x == 0.0f) return floor;
  const float y = 20.0f * log10f(x);
  return y > floor ? y : floor;
}

float MathEx::fromDecibel(float dB) { return powf(10.0f, dB / 20.0f); }

int MathEx::findLargerPowerOfTwo(int n) {
  int power = 1;
  while (power < n) power *= 2;
  return power;
}

int MathEx::findNearestPowerOfTwo(int n) {
  const int larger = findLargerPowerOfTwo(n);
  const int smaller = larger / 2;
  return std::abs(larger - n) < std::abs(smaller - n) ? larger : smaller;
}

int MathEx::log2(int n) {
  // An arithmetic shift of a negative value never reaches 0.
  if (n < 0) return 0;
  int result = 0;
  n >>= 1;
  while (n != 0) {
    ++result;
    n >>= 1;
  }
  return result;
}

std::int64_t MathEx::roundToInt64(double x) {
  return x > 0.0 ? static_cast<std::int64_t>(x + 0.5) : static_cast<std::int64_t>(x - 0.5);
}

float MathEx::toMinusPiToPi(float x) {
  constexpr double twoPi = 6.283185307179586;
  const double q = static_cast<double>(x) / twoPi;
  // The processor's own conversion rounds in the current mode (ties to even by
  // default) and gives INT_MIN for NaN and out-of-range values, where a C++
  // cast would be undefined.
  const int k = _mm_cvtsd_si32(_mm_set_sd(q));
  return x - static_cast<float>(k * twoPi);
}

float MathEx::reverbTimeToGain(float t, float dt) { return powf(1000.0f, -dt / t); }

float MathEx::gainToReverbTime(float g, float dt) {
  return static_cast<float>(static_cast<double>(dt) * -3.0 / static_cast<double>(log10f(g)));
}

float remainder(float a, float b) {
  if (b == 0.0f) return a;
  float q = a / b;
  if (std::fabs(q) < 8388608.0f) q = std::floor(q);
  return a - b * q;
}

}  // namespace orvan
