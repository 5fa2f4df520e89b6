// The AVX2+FMA code path: 8 float lanes. Compiled with -mavx2 -mfma; run only
// when the dispatcher has found both usable (see KernelTable.h for what this
// file may and may not define).

#include <immintrin.h>

#include "platform/KernelTable.h"
#include "platform/SimdKernels.h"

namespace orvan::platform {
namespace {

struct Avx2 {
  using F = __m256;
  using D = __m256d;
  using I = __m256i;
  using M = __m256;
  using Tail = __m256i;
  using TailD = __m256i;
  static constexpr int kFloats = 8;
  static constexpr int kDoubles = 4;

  static Tail tail(std::ptrdiff_t k) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(k)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static TailD tailD(std::ptrdiff_t k) {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(k), _mm256_setr_epi64x(0, 1, 2, 3));
  }

  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static F load(const float* p, Tail t) { return _mm256_maskload_ps(p, t); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static void store(float* p, Tail t, F v) { _mm256_maskstore_ps(p, t, v); }
  static D loadD(const double* p) { return _mm256_loadu_pd(p); }
  static D loadD(const double* p, TailD t) { return _mm256_maskload_pd(p, t); }
  static void storeD(double* p, D v) { _mm256_storeu_pd(p, v); }
  static void storeD(double* p, TailD t, D v) { _mm256_maskstore_pd(p, t, v); }

  static F splat(float x) { return _mm256_set1_ps(x); }
  static F splatPair(float re, float im) { return _mm256_setr_ps(re, im, re, im, re, im, re, im); }
  static I splatI(int x) { return _mm256_set1_epi32(x); }
  static D splatD(double x) { return _mm256_set1_pd(x); }
  static D zeroD() { return _mm256_setzero_pd(); }

  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F div(F a, F b) { return _mm256_div_ps(a, b); }
  static F fmadd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
  static F fnmadd(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
  static F fmaddsub(F a, F b, F c) { return _mm256_fmaddsub_ps(a, b, c); }
  static F min(F a, F b) { return _mm256_min_ps(a, b); }
  static F max(F a, F b) { return _mm256_max_ps(a, b); }

  static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static M andM(M a, M b) { return _mm256_and_ps(a, b); }
  static F select(M m, F ifTrue, F ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, m); }

  static F roundToNearest(F x) { return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
  static I toInt(F x) { return _mm256_cvtps_epi32(x); }
  static F toFloat(I x) { return _mm256_cvtepi32_ps(x); }
  static I asInt(F x) { return _mm256_castps_si256(x); }
  static F asFloat(I x) { return _mm256_castsi256_ps(x); }
  static I addI(I a, I b) { return _mm256_add_epi32(a, b); }
  static I subI(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I andI(I a, I b) { return _mm256_and_si256(a, b); }
  static I shiftLeft23(I x) { return _mm256_slli_epi32(x, 23); }
  static I shiftRight1(I x) { return _mm256_srai_epi32(x, 1); }
  static I shiftRight23(I x) { return _mm256_srai_epi32(x, 23); }
  static M eqI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
  static M gtI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
  static I selectI(M m, I ifTrue, I ifFalse) { return asInt(select(m, asFloat(ifTrue), asFloat(ifFalse))); }

  static I orI(I a, I b) { return _mm256_or_si256(a, b); }
  // rows[i][j] <-> rows[j][i] for the 8 x 8 floats in rows.
  static void transpose(F (&rows)[8]) {
    F t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
      t[i] = _mm256_unpacklo_ps(rows[i], rows[i + 1]);
      t[i + 1] = _mm256_unpackhi_ps(rows[i], rows[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
      u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
      u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
      u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
      u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
      rows[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
      rows[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
  }
  static unsigned maskBits(M m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }

  static F swapPairs(F x) { return _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1)); }
  static F dupEven(F x) { return _mm256_moveldup_ps(x); }
  static F dupOdd(F x) { return _mm256_movehdup_ps(x); }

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

  static D addD(D a, D b) { return _mm256_add_pd(a, b); }
  static D mulD(D a, D b) { return _mm256_mul_pd(a, b); }
  static D fmaddD(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
  static D sqrtD(D x) { return _mm256_sqrt_pd(x); }
  static D zeroWhereNaN(D x) { return _mm256_and_pd(x, _mm256_cmp_pd(x, x, _CMP_ORD_Q)); }
  static D eqD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static D selectD(D m, D ifTrue, D ifFalse) { return _mm256_blendv_pd(ifFalse, ifTrue, m); }
  static D subD(D a, D b) { return _mm256_sub_pd(a, b); }
  static D divD(D a, D b) { return _mm256_div_pd(a, b); }
  static D fnmaddD(D a, D b, D c) { return _mm256_fnmadd_pd(a, b, c); }
  static D minD(D a, D b) { return _mm256_min_pd(a, b); }
  static D maxD(D a, D b) { return _mm256_max_pd(a, b); }
  static D andD(D a, D b) { return _mm256_and_pd(a, b); }
  static D orD(D a, D b) { return _mm256_or_pd(a, b); }
  static D xorD(D a, D b) { return _mm256_xor_pd(a, b); }
  static D gtD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static D unorderedD(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  static D signsD(D x) { return x; }  // blendv reads the sign bit alone

  static I splatI64(long long x) { return _mm256_set1_epi64x(x); }
  static I addI64(I a, I b) { return _mm256_add_epi64(a, b); }
  static I shiftLeft52(I x) { return _mm256_slli_epi64(x, 52); }
  static I shiftLeft62(I x) { return _mm256_slli_epi64(x, 62); }
  static I asIntD(D x) { return _mm256_castpd_si256(x); }
  static D asDouble(I x) { return _mm256_castsi256_pd(x); }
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

  // (x0 + x1, y0 + y1, x2 + x3, y2 + y3).
  static D pairSums(D x, D y) { return _mm256_add_pd(_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y)); }
  // pairSums leaves the magnitudes of complex values 0..7 as 0 2 1 3 | 4 6 5 7.
  static F restoreMagnitudeOrder(F x) { return _mm256_permute_ps(x, _MM_SHUFFLE(3, 1, 2, 0)); }
};

}  // namespace

// constexpr: the table must be filled in at compile time, as load-time code
// of this unit could use AVX2 instructions on a CPU without them.
constexpr KernelTable avx2KernelTable = simd::makeKernelTable<Avx2>(Variant::avx2);

}  // namespace orvan::platform
