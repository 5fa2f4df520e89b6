// The AVX-512 code path (F, DQ, BW, VL): 16 float lanes, tails through mask
// registers. Compiled with the AVX-512 flags; run only when the dispatcher has
// found those extensions and the OS-saved ZMM state (see KernelTable.h for what
// this file may and may not define). The algorithms are the ones the AVX2 path
// runs (SimdKernels.h), and the operations both widths spell alike come from
// SimdLanes.h; only the instruction mapping below is this file's own.

// GCC 12's AVX-512 intrinsics make their "undefined" vectors from a
// self-initialised variable and then warn about it wherever they are inlined
// (GCC bug 105593, fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "platform/KernelTable.h"
#include "platform/SimdKernels.h"
#include "platform/SimdLanes.h"

namespace orvan::platform {
namespace {

struct Avx512 : Lanes {
  // Lane masks and tails are mask registers, one bit a lane.
  using M = __mmask16;
  using MD = __mmask8;
  using Tail = __mmask16;
  using TailD = __mmask8;

  static Tail tail(std::ptrdiff_t k) { return static_cast<Tail>((1u << k) - 1u); }
  static TailD tailD(std::ptrdiff_t k) { return static_cast<TailD>((1u << k) - 1u); }

  using Lanes::load, Lanes::store, Lanes::loadD, Lanes::storeD;  // beside the masked forms
  static F load(const float* p, Tail t) { return _mm512_maskz_loadu_ps(t, p); }
  static void store(float* p, Tail t, F v) { _mm512_mask_storeu_ps(p, t, v); }
  static D loadD(const double* p, TailD t) { return _mm512_maskz_loadu_pd(t, p); }
  static void storeD(double* p, TailD t, D v) { _mm512_mask_storeu_pd(p, t, v); }

  // re in the even lanes, im in the odd ones.
  static F splatPair(float re, float im) {
    return _mm512_mask_blend_ps(0xaaaa, _mm512_set1_ps(re), _mm512_set1_ps(im));
  }

  static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static M gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static M andM(M a, M b) { return static_cast<M>(a & b); }
  static F select(M m, F ifTrue, F ifFalse) { return _mm512_mask_blend_ps(m, ifFalse, ifTrue); }

  static F roundToNearest(F x) {
    return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static M eqI(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  static M gtI(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
  static I selectI(M m, I ifTrue, I ifFalse) { return _mm512_mask_blend_epi32(m, ifFalse, ifTrue); }

  // rows[i][j] <-> rows[j][i] for the 16 x 16 floats in rows: the 4 x 4 blocks
  // transposed in place, then the blocks moved to their mirrored places in two
  // steps of 128-bit lane shuffles.
  static void transpose(F (&rows)[16]) {
    // rows[4a + b], lane L: rows 4a .. 4a + 3 of column 4L + b.
    for (int i = 0; i < 16; i += 4) transpose4(rows[i], rows[i + 1], rows[i + 2], rows[i + 3]);
    F t[16];
    for (int h = 0; h < 16; h += 8)
      for (int b = 0; b < 4; ++b) {
        t[h + b] = _mm512_shuffle_f32x4(rows[h + b], rows[h + b + 4], 0x88);
        t[h + b + 4] = _mm512_shuffle_f32x4(rows[h + b], rows[h + b + 4], 0xdd);
      }
    for (int i = 0; i < 8; ++i) {
      rows[i] = _mm512_shuffle_f32x4(t[i], t[i + 8], 0x88);
      rows[i + 8] = _mm512_shuffle_f32x4(t[i], t[i + 8], 0xdd);
    }
  }
  static unsigned maskBits(M m) { return m; }

  static float sum(F x) { return _mm512_reduce_add_ps(x); }
  static double sumD(D x) { return _mm512_reduce_add_pd(x); }

  static D widenLow(F x) { return _mm512_cvtps_pd(_mm512_castps512_ps256(x)); }
  static D widenHigh(F x) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(x, 1)); }
  static F narrow(D low, D high) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)), _mm512_cvtpd_ps(high), 1);
  }

  static D zeroWhereNaN(D x) { return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(x, x, _CMP_ORD_Q), x); }
  static MD eqD(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static D selectD(MD m, D ifTrue, D ifFalse) { return _mm512_mask_blend_pd(m, ifFalse, ifTrue); }
  static MD gtD(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static MD unorderedD(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
  static MD signsD(D x) { return _mm512_movepi64_mask(_mm512_castpd_si512(x)); }

  static I splatI64(long long x) { return _mm512_set1_epi64(x); }
  static MD oddD(I x) { return _mm512_test_epi64_mask(x, _mm512_set1_epi64(1)); }

  // re0 im0 ... re15 im15 in a, b <-> re0 ... re15 and im0 ... im15.
  static void deinterleave(F a, F b, F& re, F& im) {
    const I even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const I odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    re = _mm512_permutex2var_ps(a, even, b);
    im = _mm512_permutex2var_ps(a, odd, b);
  }
  static void interleave(F re, F im, F& a, F& b) {
    const I first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const I second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    a = _mm512_permutex2var_ps(re, first, im);
    b = _mm512_permutex2var_ps(re, second, im);
  }

  // pairSums leaves the magnitudes of complex values 0..15 as
  // 0 4 1 5 2 6 3 7 | 8 12 9 13 10 14 11 15.
  static F restoreMagnitudeOrder(F x) {
    const I order = _mm512_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
    return _mm512_permutexvar_ps(order, x);
  }
};

}  // namespace

// constexpr: the table must be filled in at compile time, as load-time code
// of this unit could use AVX-512 instructions on a CPU without them.
//
// Every kernel, one added to the table later included, runs its AVX-512 form.
// On AMD Zen 5 (bench/PlatformBench.cpp, n = 1024) each ran 1.1 to 2.5 times
// as fast as its AVX2 form, bar set and setComplex (bound by stores: level)
// and matrixMultiplyAdd below 16 columns (0.6 to 0.9 times; 1.2 to 2 times
// from 16 columns on, where the convolutions spend their time).
constexpr KernelTable avx512KernelTable = simd::makeKernelTable<Avx512>(Variant::avx512);

}  // namespace orvan::platform
