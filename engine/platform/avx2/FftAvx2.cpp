// The FFT's AVX2+FMA code path: eight floats per register.

#include <immintrin.h>

#include "platform/FftVector.h"

namespace orvan::platform::fft {

namespace {

struct Avx2 {
  using Reg = __m256;
  static constexpr int width = 8;

  static Reg load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, Reg v) { _mm256_storeu_ps(p, v); }
  static Reg broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static Reg set1(float x) { return _mm256_set1_ps(x); }
  static Reg add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm256_sub_ps(a, b); }
  static Reg mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
  static Reg neg(Reg a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static Reg mulAdd(Reg a, Reg b, Reg c) { return _mm256_fmadd_ps(a, b, c); }
  static Reg mulSub(Reg a, Reg b, Reg c) { return _mm256_fmsub_ps(a, b, c); }
  static Reg reverse(Reg v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

  static void loadPairs(const float* p, Reg& re, Reg& im) {
    const Reg lo = _mm256_loadu_ps(p), hi = _mm256_loadu_ps(p + 8);
    // Within 128-bit lanes: r0 r1 r4 r5 | r2 r3 r6 r7; then fix the order of the 64-bit halves.
    const Reg evens = _mm256_shuffle_ps(lo, hi, 0x88);
    const Reg odds = _mm256_shuffle_ps(lo, hi, 0xdd);
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens), 0xd8));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odds), 0xd8));
  }

  static void storePairs(float* p, Reg re, Reg im) {
    const Reg lo = _mm256_unpacklo_ps(re, im);  // pairs 0 1 | 4 5
    const Reg hi = _mm256_unpackhi_ps(re, im);  // pairs 2 3 | 6 7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }

  // p[16g + 4j + q] = yj[4g + q]: a transpose of 128-bit blocks.
  static void storeQuads(float* p, Reg y0, Reg y1, Reg y2, Reg y3) {
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(y0, y1, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(y2, y3, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(y0, y1, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(y2, y3, 0x31));
  }

  // p[4i + j] = yj[i]: 4x4 transposes inside the 128-bit lanes, then storeQuads.
  static void storeTransposed(float* p, Reg y0, Reg y1, Reg y2, Reg y3) {
    const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(y0, y1));
    const __m256d t1 = _mm256_castps_pd(_mm256_unpackhi_ps(y0, y1));
    const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(y2, y3));
    const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(y2, y3));
    const Reg u0 = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));  // i = 0 | 4
    const Reg u1 = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));  // i = 1 | 5
    const Reg u2 = _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3));  // i = 2 | 6
    const Reg u3 = _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3));  // i = 3 | 7
    storeQuads(p, u0, u1, u2, u3);
  }
};

}  // namespace

const Kernels& avx2Kernels() { return vectorKernels<Avx2>(); }

}  // namespace orvan::platform::fft
