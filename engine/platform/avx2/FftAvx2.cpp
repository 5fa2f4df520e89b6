// The FFT's AVX2+FMA code path: eight floats per register. The operations both
// widths spell alike come from SimdLanes.h; below are the ones AVX2 spells its
// own way.

#include <immintrin.h>

#include "platform/FftVector.h"
#include "platform/SimdLanes.h"

namespace orvan::platform::fft {

namespace {

struct Avx2 : Lanes {
  static F reverse(F v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

  static void loadPairs(const float* p, F& re, F& im) {
    const F lo = _mm256_loadu_ps(p), hi = _mm256_loadu_ps(p + 8);
    // Within 128-bit lanes: r0 r1 r4 r5 | r2 r3 r6 r7; then fix the order of the 64-bit halves.
    const F evens = _mm256_shuffle_ps(lo, hi, 0x88);
    const F odds = _mm256_shuffle_ps(lo, hi, 0xdd);
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens), 0xd8));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odds), 0xd8));
  }

  static void storePairs(float* p, F re, F im) {
    const F lo = _mm256_unpacklo_ps(re, im);  // pairs 0 1 | 4 5
    const F hi = _mm256_unpackhi_ps(re, im);  // pairs 2 3 | 6 7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }

  // Two blocks per register: (y0 low, y1 low), (y2 low, y3 low), then the high ones.
  static void transposeBlocks(F& y0, F& y1, F& y2, F& y3) {
    const F x0 = y0, x1 = y1, x2 = y2, x3 = y3;
    y0 = _mm256_permute2f128_ps(x0, x1, 0x20);
    y1 = _mm256_permute2f128_ps(x2, x3, 0x20);
    y2 = _mm256_permute2f128_ps(x0, x1, 0x31);
    y3 = _mm256_permute2f128_ps(x2, x3, 0x31);
  }
};

}  // namespace

const Kernels& avx2Kernels() { return vectorKernels<Avx2>(); }

}  // namespace orvan::platform::fft
