// The AVX2+FMA code path: 8 float lanes. Compiled with -mavx2 -mfma; run only
// when the dispatcher has found both usable (see KernelTable.h for what this
// file may and may not define). The operations both widths spell alike come
// from SimdLanes.h; below are the ones AVX2 spells its own way.

#include <immintrin.h>

#include "platform/KernelTable.h"
#include "platform/SimdKernels.h"
#include "platform/SimdLanes.h"

namespace orvan::platform {
namespace {

struct Avx2 : Lanes {
  // Lane masks are vectors whose lanes are all ones or all zeros; tails are
  // integer vectors of the same form, as maskload and maskstore take them.
  using M = __m256;
  using Tail = __m256i;
  using TailD = __m256i;

  static Tail tail(std::ptrdiff_t k) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(k)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static TailD tailD(std::ptrdiff_t k) {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(k), _mm256_setr_epi64x(0, 1, 2, 3));
  }

  using Lanes::load, Lanes::store, Lanes::loadD, Lanes::storeD;  // beside the masked forms
  static F load(const float* p, Tail t) { return _mm256_maskload_ps(p, t); }
  static void store(float* p, Tail t, F v) { _mm256_maskstore_ps(p, t, v); }
  static D loadD(const double* p, TailD t) { return _mm256_maskload_pd(p, t); }
  static void storeD(double* p, TailD t, D v) { _mm256_maskstore_pd(p, t, v); }

  static F splatPair(float re, float im) { return _mm256_setr_ps(re, im, re, im, re, im, re, im); }

  static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static M andM(M a, M b) { return _mm256_and_ps(a, b); }
  static F select(M m, F ifTrue, F ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, m); }

  static F roundToNearest(F x) { return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  static M eqI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
  static M gtI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
  static I selectI(M m, I ifTrue, I ifFalse) { return asInt(select(m, asFloat(ifTrue), asFloat(ifFalse))); }

  // rows[i][j] <-> rows[j][i] for the 8 x 8 floats in rows: the 4 x 4 blocks
  // transposed in place, then the two off-diagonal blocks exchanged.
  static void transpose(F (&rows)[8]) {
    for (int i = 0; i < 8; i += 4) transpose4(rows[i], rows[i + 1], rows[i + 2], rows[i + 3]);
    for (int i = 0; i < 4; ++i) {
      const F upper = rows[i], lower = rows[i + 4];
      rows[i] = _mm256_permute2f128_ps(upper, lower, 0x20);
      rows[i + 4] = _mm256_permute2f128_ps(upper, lower, 0x31);
    }
  }
  static unsigned maskBits(M m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }

  static float sum(F x) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
  }
  static double sumD(D x) {
    __m128d s = _mm_add_pd(_mm256_castpd256_pd128(x), _mm256_extractf128_pd(x, 1));
    s = _mm_add_sd(s, _mm_unpackhi_pd(s, s));
    return _mm_cvtsd_f64(s);
  }

  static D widenLow(F x) { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
  static D widenHigh(F x) { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }
  static F narrow(D low, D high) { return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low)); }

  static D zeroWhereNaN(D x) { return _mm256_and_pd(x, _mm256_cmp_pd(x, x, _CMP_ORD_Q)); }
  static D eqD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static D selectD(D m, D ifTrue, D ifFalse) { return _mm256_blendv_pd(ifFalse, ifTrue, m); }
  static D gtD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static D unorderedD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  static D signsD(D x) { return x; }  // blendv reads the sign bit alone

  static I splatI64(long long x) { return _mm256_set1_epi64x(x); }
  static D oddD(I x) { return _mm256_castsi256_pd(_mm256_slli_epi64(x, 63)); }

  // re0 im0 ... re7 im7 in a, b <-> re0 ... re7 and im0 ... im7.
  static void deinterleave(F a, F b, F& re, F& im) {
    // shuffle_ps leaves 0 1 4 5 | 2 3 6 7; the 64-bit permute restores the order.
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  static void interleave(F re, F im, F& a, F& b) {
    const F low = _mm256_unpacklo_ps(re, im);   // 0 1 | 4 5
    const F high = _mm256_unpackhi_ps(re, im);  // 2 3 | 6 7
    a = _mm256_permute2f128_ps(low, high, 0x20);
    b = _mm256_permute2f128_ps(low, high, 0x31);
  }

  // pairSums leaves the magnitudes of complex values 0..7 as 0 2 1 3 | 4 6 5 7.
  static F restoreMagnitudeOrder(F x) { return _mm256_permute_ps(x, _MM_SHUFFLE(3, 1, 2, 0)); }
};

}  // namespace

// constexpr: the table must be filled in at compile time, as load-time code
// of this unit could use AVX2 instructions on a CPU without them.
constexpr KernelTable avx2KernelTable = simd::makeKernelTable<Avx2>(Variant::avx2);

}  // namespace orvan::platform
