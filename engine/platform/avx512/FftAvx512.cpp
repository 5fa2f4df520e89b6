// The FFT's AVX-512 code path: sixteen floats per register.

// GCC 12 warns about the deliberately undefined source operand inside its own
// AVX-512 intrinsics; the warning says nothing about this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "platform/FftVector.h"

namespace orvan::platform::fft {

namespace {

struct Avx512 {
  using Reg = __m512;
  static constexpr int width = 16;

  static Reg load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, Reg v) { _mm512_storeu_ps(p, v); }
  static Reg broadcast(const float* p) { return _mm512_set1_ps(*p); }
  static Reg set1(float x) { return _mm512_set1_ps(x); }
  static Reg add(Reg a, Reg b) { return _mm512_add_ps(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm512_sub_ps(a, b); }
  static Reg mul(Reg a, Reg b) { return _mm512_mul_ps(a, b); }
  static Reg neg(Reg a) { return _mm512_xor_ps(a, _mm512_set1_ps(-0.0f)); }
  static Reg mulAdd(Reg a, Reg b, Reg c) { return _mm512_fmadd_ps(a, b, c); }
  static Reg mulSub(Reg a, Reg b, Reg c) { return _mm512_fmsub_ps(a, b, c); }
  static Reg reverse(Reg v) {
    return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
  }

  static void loadPairs(const float* p, Reg& re, Reg& im) {
    const Reg lo = _mm512_loadu_ps(p), hi = _mm512_loadu_ps(p + 16);
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    re = _mm512_permutex2var_ps(lo, evens, hi);
    im = _mm512_permutex2var_ps(lo, odds, hi);
  }

  static void storePairs(float* p, Reg re, Reg im) {
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(re, first, im));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(re, second, im));
  }

  // p[16g + 4j + q] = yj[4g + q]: a 4x4 transpose of 128-bit blocks.
  static void storeQuads(float* p, Reg y0, Reg y1, Reg y2, Reg y3) {
    const Reg t0 = _mm512_shuffle_f32x4(y0, y1, 0x44);  // y0 blocks 0 1, y1 blocks 0 1
    const Reg t1 = _mm512_shuffle_f32x4(y0, y1, 0xee);  // y0 blocks 2 3, y1 blocks 2 3
    const Reg t2 = _mm512_shuffle_f32x4(y2, y3, 0x44);
    const Reg t3 = _mm512_shuffle_f32x4(y2, y3, 0xee);
    _mm512_storeu_ps(p, _mm512_shuffle_f32x4(t0, t2, 0x88));
    _mm512_storeu_ps(p + 16, _mm512_shuffle_f32x4(t0, t2, 0xdd));
    _mm512_storeu_ps(p + 32, _mm512_shuffle_f32x4(t1, t3, 0x88));
    _mm512_storeu_ps(p + 48, _mm512_shuffle_f32x4(t1, t3, 0xdd));
  }

  // p[4i + j] = yj[i]: 4x4 transposes inside the 128-bit blocks, then storeQuads.
  static void storeTransposed(float* p, Reg y0, Reg y1, Reg y2, Reg y3) {
    const __m512d t0 = _mm512_castps_pd(_mm512_unpacklo_ps(y0, y1));
    const __m512d t1 = _mm512_castps_pd(_mm512_unpackhi_ps(y0, y1));
    const __m512d t2 = _mm512_castps_pd(_mm512_unpacklo_ps(y2, y3));
    const __m512d t3 = _mm512_castps_pd(_mm512_unpackhi_ps(y2, y3));
    storeQuads(p, _mm512_castpd_ps(_mm512_unpacklo_pd(t0, t2)), _mm512_castpd_ps(_mm512_unpackhi_pd(t0, t2)),
               _mm512_castpd_ps(_mm512_unpacklo_pd(t1, t3)), _mm512_castpd_ps(_mm512_unpackhi_pd(t1, t3)));
  }
};

}  // namespace

const Kernels& avx512Kernels() { return vectorKernels<Avx512>(); }

}  // namespace orvan::platform::fft
