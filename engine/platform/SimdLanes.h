#pragma once
// The vector operations that AVX2 and AVX-512 spell alike, written once:
// _mm256_add_ps and _mm512_add_ps are one line here. The register width
// follows the flags the including translation unit is compiled with: 512 bits
// in avx512/, 256 in avx2/. Each variant derives its traits from Lanes and adds
// what its instruction set spells its own way: masks and tails, comparisons
// and blends, permutes across 128-bit blocks, horizontal sums, widening. The
// kernels (SimdKernels.h) and the FFT (FftVector.h) are written over those
// traits.
//
// Include this only from those translation units, after <immintrin.h>: Lanes
// has internal linkage, so each one compiles its own copy with its own flags
// and none reaches baseline code (see KernelTable.h).
//
// For kFloats float, kDoubles double and kFloats int32 lanes:
//   F, D, I, kFloats, kDoubles
//   load, store, loadD, storeD (unaligned; the masked forms are the variant's)
//   splat, splatI, splatD, zeroD
//   add, sub, mul, div, fmadd(a, b, c) = a*b + c, fmsub(a, b, c) = a*b - c,
//   fnmadd(a, b, c) = c - a*b, fmaddsub(a, b, c) = a*b - c in even lanes and
//   a*b + c in odd lanes, neg, min, max (the second operand when either is NaN)
//   toInt (round to nearest), toFloat, asInt, asFloat, addI, subI, andI, orI,
//   shiftLeft23, shiftRight1 and shiftRight23 (arithmetic)
//   swapPairs ([a, b] -> [b, a] per pair), dupEven, dupOdd
//   transpose4(x0, x1, x2, x3): 4 x 4 transposes inside the 128-bit blocks
//   addD, subD, mulD, divD, fmaddD, fnmaddD, sqrtD, minD, maxD, andD, orD, xorD
//   addI64, shiftLeft52, shiftLeft62 on 64-bit integer lanes, asIntD, asDouble
//   pairSums(x, y) = (x0+x1, y0+y1, x2+x3, y2+y3) in every 128-bit block

#if defined(__AVX512F__)
#define ORVAN_SIMD_BITS 512
#elif defined(__AVX2__)
#define ORVAN_SIMD_BITS 256
#else
#error "platform/SimdLanes.h is for the AVX2 and AVX-512 translation units only"
#endif

#define ORVAN_SIMD_JOIN_(a, b) a##b
#define ORVAN_SIMD_JOIN(a, b) ORVAN_SIMD_JOIN_(a, b)
// ORVAN_MM(add_ps) is _mm256_add_ps or _mm512_add_ps.
#define ORVAN_MM(name) ORVAN_SIMD_JOIN(ORVAN_SIMD_JOIN(_mm, ORVAN_SIMD_BITS), _##name)
// Integer-register names carry the width twice: ORVAN_MM_SI(and_si, ) is
// _mm256_and_si256, ORVAN_MM_SI(castsi, _ps) is _mm256_castsi256_ps.
#define ORVAN_MM_SI(head, tail) ORVAN_SIMD_JOIN(ORVAN_SIMD_JOIN(ORVAN_MM(head), ORVAN_SIMD_BITS), tail)

namespace orvan::platform {
namespace {

struct Lanes {
  using F = ORVAN_SIMD_JOIN(__m, ORVAN_SIMD_BITS);                      // __m256, __m512
  using D = ORVAN_SIMD_JOIN(ORVAN_SIMD_JOIN(__m, ORVAN_SIMD_BITS), d);  // __m256d, __m512d
  using I = ORVAN_SIMD_JOIN(ORVAN_SIMD_JOIN(__m, ORVAN_SIMD_BITS), i);  // __m256i, __m512i
  static constexpr int kFloats = ORVAN_SIMD_BITS / 32;
  static constexpr int kDoubles = ORVAN_SIMD_BITS / 64;

  static F load(const float* p) { return ORVAN_MM(loadu_ps)(p); }
  static void store(float* p, F v) { ORVAN_MM(storeu_ps)(p, v); }
  static D loadD(const double* p) { return ORVAN_MM(loadu_pd)(p); }
  static void storeD(double* p, D v) { ORVAN_MM(storeu_pd)(p, v); }

  static F splat(float x) { return ORVAN_MM(set1_ps)(x); }
  static I splatI(int x) { return ORVAN_MM(set1_epi32)(x); }
  static D splatD(double x) { return ORVAN_MM(set1_pd)(x); }
  static D zeroD() { return ORVAN_MM(setzero_pd)(); }

  static F add(F a, F b) { return ORVAN_MM(add_ps)(a, b); }
  static F sub(F a, F b) { return ORVAN_MM(sub_ps)(a, b); }
  static F mul(F a, F b) { return ORVAN_MM(mul_ps)(a, b); }
  static F div(F a, F b) { return ORVAN_MM(div_ps)(a, b); }
  static F fmadd(F a, F b, F c) { return ORVAN_MM(fmadd_ps)(a, b, c); }
  static F fmsub(F a, F b, F c) { return ORVAN_MM(fmsub_ps)(a, b, c); }
  static F fnmadd(F a, F b, F c) { return ORVAN_MM(fnmadd_ps)(a, b, c); }
  static F fmaddsub(F a, F b, F c) { return ORVAN_MM(fmaddsub_ps)(a, b, c); }
  static F neg(F a) { return ORVAN_MM(xor_ps)(a, splat(-0.0f)); }
  static F min(F a, F b) { return ORVAN_MM(min_ps)(a, b); }
  static F max(F a, F b) { return ORVAN_MM(max_ps)(a, b); }

  static I toInt(F x) { return ORVAN_MM(cvtps_epi32)(x); }
  static F toFloat(I x) { return ORVAN_MM(cvtepi32_ps)(x); }
  static I asInt(F x) { return ORVAN_MM_SI(castps_si, )(x); }
  static F asFloat(I x) { return ORVAN_MM_SI(castsi, _ps)(x); }
  static I addI(I a, I b) { return ORVAN_MM(add_epi32)(a, b); }
  static I subI(I a, I b) { return ORVAN_MM(sub_epi32)(a, b); }
  static I andI(I a, I b) { return ORVAN_MM_SI(and_si, )(a, b); }
  static I orI(I a, I b) { return ORVAN_MM_SI(or_si, )(a, b); }
  static I shiftLeft23(I x) { return ORVAN_MM(slli_epi32)(x, 23); }
  static I shiftRight1(I x) { return ORVAN_MM(srai_epi32)(x, 1); }
  static I shiftRight23(I x) { return ORVAN_MM(srai_epi32)(x, 23); }

  static F swapPairs(F x) { return ORVAN_MM(permute_ps)(x, _MM_SHUFFLE(2, 3, 0, 1)); }
  static F dupEven(F x) { return ORVAN_MM(moveldup_ps)(x); }
  static F dupOdd(F x) { return ORVAN_MM(movehdup_ps)(x); }

  // x0 .. x3 <-> the 4 x 4 transposes inside each of their 128-bit blocks:
  // lane k of block L of xj becomes lane j of block L of xk.
  static void transpose4(F& x0, F& x1, F& x2, F& x3) {
    const F t0 = ORVAN_MM(unpacklo_ps)(x0, x1), t1 = ORVAN_MM(unpackhi_ps)(x0, x1);
    const F t2 = ORVAN_MM(unpacklo_ps)(x2, x3), t3 = ORVAN_MM(unpackhi_ps)(x2, x3);
    x0 = ORVAN_MM(shuffle_ps)(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    x1 = ORVAN_MM(shuffle_ps)(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    x2 = ORVAN_MM(shuffle_ps)(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    x3 = ORVAN_MM(shuffle_ps)(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }

  static D addD(D a, D b) { return ORVAN_MM(add_pd)(a, b); }
  static D subD(D a, D b) { return ORVAN_MM(sub_pd)(a, b); }
  static D mulD(D a, D b) { return ORVAN_MM(mul_pd)(a, b); }
  static D divD(D a, D b) { return ORVAN_MM(div_pd)(a, b); }
  static D fmaddD(D a, D b, D c) { return ORVAN_MM(fmadd_pd)(a, b, c); }
  static D fnmaddD(D a, D b, D c) { return ORVAN_MM(fnmadd_pd)(a, b, c); }
  static D sqrtD(D x) { return ORVAN_MM(sqrt_pd)(x); }
  static D minD(D a, D b) { return ORVAN_MM(min_pd)(a, b); }
  static D maxD(D a, D b) { return ORVAN_MM(max_pd)(a, b); }
  static D andD(D a, D b) { return ORVAN_MM(and_pd)(a, b); }
  static D orD(D a, D b) { return ORVAN_MM(or_pd)(a, b); }
  static D xorD(D a, D b) { return ORVAN_MM(xor_pd)(a, b); }

  static I addI64(I a, I b) { return ORVAN_MM(add_epi64)(a, b); }
  static I shiftLeft52(I x) { return ORVAN_MM(slli_epi64)(x, 52); }
  static I shiftLeft62(I x) { return ORVAN_MM(slli_epi64)(x, 62); }
  static I asIntD(D x) { return ORVAN_MM_SI(castpd_si, )(x); }
  static D asDouble(I x) { return ORVAN_MM_SI(castsi, _pd)(x); }

  static D pairSums(D x, D y) { return addD(ORVAN_MM(unpacklo_pd)(x, y), ORVAN_MM(unpackhi_pd)(x, y)); }
};

}  // namespace
}  // namespace orvan::platform

#undef ORVAN_MM_SI
#undef ORVAN_MM
#undef ORVAN_SIMD_JOIN
#undef ORVAN_SIMD_JOIN_
#undef ORVAN_SIMD_BITS
