// The FFT's AVX-512 code path: sixteen floats per register. The operations both
// widths spell alike come from SimdLanes.h; below are the ones AVX-512 spells
// its own way.

// GCC 12 warns about the deliberately undefined source operand inside its own
// AVX-512 intrinsics; the warning says nothing about this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "platform/FftVector.h"
#include "platform/SimdLanes.h"

namespace orvan::platform::fft {

namespace {

struct Avx512 : Lanes {
  static F reverse(F v) {
    return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
  }

  static void loadPairs(const float* p, F& re, F& im) {
    const F lo = _mm512_loadu_ps(p), hi = _mm512_loadu_ps(p + 16);
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    re = _mm512_permutex2var_ps(lo, evens, hi);
    im = _mm512_permutex2var_ps(lo, odds, hi);
  }

  static void storePairs(float* p, F re, F im) {
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(re, first, im));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(re, second, im));
  }

  // Four blocks per register: a 4 x 4 transpose of blocks, by pairs of blocks
  // first.
  static void transposeBlocks(F& y0, F& y1, F& y2, F& y3) {
    const F t0 = _mm512_shuffle_f32x4(y0, y1, 0x44);  // y0 blocks 0 1, y1 blocks 0 1
    const F t1 = _mm512_shuffle_f32x4(y0, y1, 0xee);  // y0 blocks 2 3, y1 blocks 2 3
    const F t2 = _mm512_shuffle_f32x4(y2, y3, 0x44);
    const F t3 = _mm512_shuffle_f32x4(y2, y3, 0xee);
    y0 = _mm512_shuffle_f32x4(t0, t2, 0x88);
    y1 = _mm512_shuffle_f32x4(t0, t2, 0xdd);
    y2 = _mm512_shuffle_f32x4(t1, t3, 0x88);
    y3 = _mm512_shuffle_f32x4(t1, t3, 0xdd);
  }
};

}  // namespace

const Kernels& avx512Kernels() { return vectorKernels<Avx512>(); }

}  // namespace orvan::platform::fft
