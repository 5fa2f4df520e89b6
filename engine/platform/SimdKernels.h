#pragma once
// The vector kernels, written once over an instruction set's traits V and
// compiled once per variant (avx2/, avx512/) with that variant's flags. Include
// this only from those translation units, and give V internal linkage there:
// every function here is a template on V, so each variant gets its own private
// copy and none can leak into baseline code.
//
// V derives from Lanes (SimdLanes.h), which has the operations both widths
// spell alike (F, D, I, kFloats, kDoubles, arithmetic, conversions, shifts,
// transpose4, ...), and adds for its instruction set:
//   M           a float lane mask (result of comparisons); Tail, TailD the masks
//               of the first k float or double lanes, made by tail(k), tailD(k)
//               for 0 < k < kFloats (kDoubles); masked loads read no memory and
//               give 0 in the other lanes, masked stores leave them alone
//   load, store, loadD, storeD with a tail mask; splatPair(re, im)
//   lt, gt (ordered), select(m, ifTrue, ifFalse), andM, maskBits (lane j of a
//   mask as bit j)
//   roundToNearest, eqI, gtI, selectI
//   sum (horizontal float sum), sumD
//   widenLow, widenHigh (first and second half of an F as D), narrow(lo, hi)
//   zeroWhereNaN, eqD, gtD, unorderedD and signsD (the lanes whose sign bit is
//   set), as double lane masks that selectD takes
//   splatI64, and oddD (the lanes whose 64-bit integer is odd)
//   restoreMagnitudeOrder, which undoes the lane order that pairSums and
//   narrow leave behind
//   deinterleave(a, b, re, im) and interleave(re, im, a, b) between kFloats
//   interleaved complex values in a, b and their parts in re, im
//   transpose(rows), rows an array of kFloats vectors: rows[i][j] <-> rows[j][i]

#include <math.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/KernelTable.h"

namespace orvan::platform::simd {

// Calls full(i) for every whole vector at element i, four at a time while
// that many remain, then part(i, tail) once for what is left.
template <class V, class Full, class Part>
inline void forEachVector(std::ptrdiff_t n, Full full, Part part) {
  constexpr std::ptrdiff_t k = V::kFloats;
  std::ptrdiff_t i = 0;
  for (; i + 4 * k <= n; i += 4 * k) {
    full(i);
    full(i + k);
    full(i + 2 * k);
    full(i + 3 * k);
  }
  for (; i + k <= n; i += k) full(i);
  if (i < n) part(i, V::tail(n - i));
}

// dst[i] = op(src[i]).
template <class V, class Op>
inline void map(const float* src, float* dst, std::ptrdiff_t n, Op op) {
  forEachVector<V>(
      n, [&](std::ptrdiff_t i) { V::store(dst + i, op(V::load(src + i))); },
      [&](std::ptrdiff_t i, typename V::Tail t) { V::store(dst + i, t, op(V::load(src + i, t))); });
}

// dst[i] = op(a[i], b[i]).
template <class V, class Op>
inline void map(const float* a, const float* b, float* dst, std::ptrdiff_t n, Op op) {
  forEachVector<V>(
      n, [&](std::ptrdiff_t i) { V::store(dst + i, op(V::load(a + i), V::load(b + i))); },
      [&](std::ptrdiff_t i, typename V::Tail t) {
        V::store(dst + i, t, op(V::load(a + i, t), V::load(b + i, t)));
      });
}

// dst[i] = op(a[i], b[i], dst[i]).
template <class V, class Op>
inline void mapAccumulate(const float* a, const float* b, float* dst, std::ptrdiff_t n, Op op) {
  forEachVector<V>(
      n, [&](std::ptrdiff_t i) { V::store(dst + i, op(V::load(a + i), V::load(b + i), V::load(dst + i))); },
      [&](std::ptrdiff_t i, typename V::Tail t) {
        V::store(dst + i, t, op(V::load(a + i, t), V::load(b + i, t), V::load(dst + i, t)));
      });
}

template <class V>
inline void fill(typename V::F value, float* dst, std::ptrdiff_t n) {
  forEachVector<V>(
      n, [&](std::ptrdiff_t i) { V::store(dst + i, value); },
      [&](std::ptrdiff_t i, typename V::Tail t) { V::store(dst + i, t, value); });
}

// ---------------------------------------------------------------- exp and ln

// e^x within 1 ulp. x = k ln2 + r with |r| <= ln2 / 2 (the product k ln2 is
// split in two so that r keeps its low bits), e^r from a polynomial, and 2^k
// applied as 2^(k/2) 2^(k - k/2): both factors are normal floats for every k
// the clamped x can give, so results near the top do not overflow early and
// results below FLT_MIN round once, as subnormals (or become 0 under
// flush-to-zero). NaN passes through; -inf clamps to a result of 0 and +inf to
// one that overflows to +inf.
template <class V>
inline typename V::F expOf(typename V::F x) {
  using F = typename V::F;
  using I = typename V::I;
  // Beyond these e^x is 0 or +inf after rounding anyway. max and min return
  // their second operand for a NaN, so a NaN x survives the clamp.
  x = V::min(V::splat(89.0f), V::max(V::splat(-104.0f), x));
  const F k = V::roundToNearest(V::mul(x, V::splat(0x1.715476p+0f)));  // x / ln2
  F r = V::fnmadd(k, V::splat(0x1.62e43p-1f), x);                      // exact
  r = V::fnmadd(k, V::splat(-0x1.05c61p-29f), r);
  // e^r = 1 + r + r^2 R(r), R a near-minimax fit on [-0.3467, 0.3467].
  F p = V::splat(0x1.6d112cp-10f);
  p = V::fmadd(p, r, V::splat(0x1.120b9p-7f));
  p = V::fmadd(p, r, V::splat(0x1.55551ap-5f));
  p = V::fmadd(p, r, V::splat(0x1.5554dcp-3f));
  p = V::fmadd(p, r, V::splat(0.5f));
  p = V::fmadd(p, r, V::splat(1.0f));
  p = V::fmadd(p, r, V::splat(1.0f));
  const I kWhole = V::toInt(k);
  const I kHalf = V::shiftRight1(kWhole);
  const I kRest = V::subI(kWhole, kHalf);
  const I bias = V::splatI(127);
  const F scaleHalf = V::asFloat(V::shiftLeft23(V::addI(kHalf, bias)));
  const F scaleRest = V::asFloat(V::shiftLeft23(V::addI(kRest, bias)));
  return V::mul(V::mul(p, scaleHalf), scaleRest);
}

// ln x within 1 ulp. x = 2^e m with m in [sqrt(1/2), sqrt(2)), so f = m - 1 is
// exact and ln x = e ln2 + f + f^2 Q(f). The special inputs are told apart by
// their bits, not by float comparisons, which the denormals-are-zero mode
// would bend: a subnormal x gets its true logarithm whatever the mode.
template <class V>
inline typename V::F lnOf(typename V::F x) {
  using F = typename V::F;
  using I = typename V::I;
  using M = typename V::M;
  const I bits = V::asInt(x);
  // A positive subnormal read as an integer is x 2^149; converting that integer
  // to float is exact and untouched by the floating-point modes.
  const M subnormal = V::andM(V::gtI(bits, V::splatI(0)), V::gtI(V::splatI(0x00800000), bits));
  const I normalBits = V::selectI(subnormal, V::asInt(V::toFloat(bits)), bits);
  const I e = V::shiftRight23(V::subI(normalBits, V::splatI(0x3f3504f3)));  // 0x3f3504f3 = sqrt(1/2)
  const F m = V::asFloat(V::subI(normalBits, V::shiftLeft23(e)));
  const F f = V::sub(m, V::splat(1.0f));
  // Q: a near-minimax fit of (ln(1 + f) - f) / f^2 on [sqrt(1/2) - 1, sqrt(2) - 1].
  F q = V::splat(-0x1.3a4ffap-4f);
  q = V::fmadd(q, f, V::splat(0x1.048f74p-3f));
  q = V::fmadd(q, f, V::splat(-0x1.0cda34p-3f));
  q = V::fmadd(q, f, V::splat(0x1.22ea5ap-3f));
  q = V::fmadd(q, f, V::splat(-0x1.548382p-3f));
  q = V::fmadd(q, f, V::splat(0x1.99a012p-3f));
  q = V::fmadd(q, f, V::splat(-0x1.00020cp-2f));
  q = V::fmadd(q, f, V::splat(0x1.555554p-2f));
  q = V::fmadd(q, f, V::splat(-0x1.fffffep-2f));
  const F lnM = V::fmadd(V::mul(f, f), q, f);
  const F ef = V::toFloat(V::subI(e, V::selectI(subnormal, V::splatI(149), V::splatI(0))));
  F y = V::fmadd(ef, V::splat(-0x1.05c61p-29f), lnM);  // ln2, low part
  y = V::fmadd(ef, V::splat(0x1.62e43p-1f), y);        // ln2, high part
  // +inf and NaN give themselves, negative numbers NaN, both zeros -inf.
  const I magnitudeBits = V::andI(bits, V::splatI(0x7fffffff));
  y = V::select(V::gtI(bits, V::splatI(0x7f7fffff)), x, y);
  y = V::select(V::gtI(V::splatI(0), bits), V::splat(__builtin_nanf("")), y);
  y = V::select(V::eqI(magnitudeBits, V::splatI(0)), V::splat(-__builtin_inff()), y);
  return y;
}

// ---------------------------------------------------------------- double precision
//
// cos, powConstant, phase and polarToCartesian work in double precision on
// float arguments and round once to float at the end. Their polynomials are
// near-minimax fits with relative errors below 2^-38, so a result is the
// correctly rounded float except where the true value lies within about
// 2^-12 ulp of a rounding boundary, and never more than 1 ulp from it.

// Coefficients, highest power first.
// sin r = r (1 + s S(s)) with s = r^2, |r| <= pi/4.
constexpr double kSinCoefficients[] = {-0x1.aa28204b8cc64p-26, 0x1.71d9a97cd3c34p-19, -0x1.a019fd9a9838bp-13,
                                       0x1.1111110fd3935p-7, -0x1.555555555516ap-3};
// cos r = 1 + s C(s).
constexpr double kCosCoefficients[] = {-0x1.2474b4d8b6dbep-22, 0x1.a0129816d86c7p-16, -0x1.6c16bae4ef840p-10,
                                       0x1.555555514ea4bp-5, -0x1.fffffffffe691p-2};
// atan t = t (1 + s A(s)) with s = t^2, |t| <= tan(pi/8).
constexpr double kAtanCoefficients[] = {-0x1.4b308db6bc79ap-5, 0x1.244168c2ea69bp-4,  -0x1.71d36b7402effp-4,
                                        0x1.c6f6805515223p-4,  -0x1.2491c06b7beb4p-3, 0x1.999998252c102p-3,
                                        -0x1.5555555501fccp-2};
// atanh z = z (1 + w L(w)) with w = z^2, |z| <= 3 - 2 sqrt(2).
constexpr double kAtanhCoefficients[] = {0x1.8c8d5c6b0f530p-4, 0x1.c67ac8fe30812p-4, 0x1.2493240725728p-3,
                                         0x1.999998cad0ef1p-3, 0x1.5555555564ed7p-2};
// 2^r = 1 + r E(r), |r| <= 1/2.
constexpr double kExp2Coefficients[] = {0x1.63b2d7971923fp-20, 0x1.00c0e4e15189cp-16, 0x1.4308c7183d6a2p-13,
                                        0x1.5d877598350dep-10, 0x1.3b2ab70ad2565p-7,  0x1.c6b08da70cce3p-5,
                                        0x1.ebfbdff82a734p-3,  0x1.62e42fef9cc69p-1};

constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kTanEighthPi = 0x1.a827999fcef32p-2;  // sqrt(2) - 1
// pi/2 - kHalfPi in two more parts, each rounded down, so that both are positive.
constexpr double kHalfPiMiddle = 0x1.1a62633145c06p-54;
constexpr double kHalfPiLow = 0x1.c1cd129024e09p-107;
// Adding 1.5 2^52 rounds a double below 2^51 in magnitude to a whole number
// and leaves that number in the low bits of the sum.
constexpr double kRoundingShift = 0x1.8p52;

// |x| beyond 2^30 (and infinities and NaN, whose bits are larger still): past
// the range the vector reduction of sinCosOf is exact for, so such arguments
// go to the C library one at a time.
constexpr std::int32_t kReductionLimitBits = 0x4e800000;

template <class V, std::size_t N>
inline typename V::D polynomial(typename V::D x, const double (&coefficients)[N]) {
  typename V::D sum = V::splatD(coefficients[0]);
  for (std::size_t j = 1; j < N; ++j) sum = V::fmaddD(sum, x, V::splatD(coefficients[j]));
  return sum;
}

template <class V>
inline typename V::D absD(typename V::D x) {
  return V::andD(x, V::asDouble(V::splatI64(0x7fffffffffffffffLL)));
}

// The two halves of x in double, a subnormal lane by its true value whatever
// the floating-point modes: its bits read as an integer are |x| 2^149, which
// converts exactly and is scaled back in double, where it is a normal number.
template <class V>
inline void widenExactly(typename V::F x, typename V::D& low, typename V::D& high) {
  using F = typename V::F;
  using I = typename V::I;
  const I bits = V::asInt(x);
  const I magnitude = V::andI(bits, V::splatI(0x7fffffff));
  const auto subnormal = V::andM(V::gtI(magnitude, V::splatI(0)), V::gtI(V::splatI(0x00800000), magnitude));
  if (V::maskBits(subnormal) == 0) {  // the usual case
    low = V::widenLow(x);
    high = V::widenHigh(x);
    return;
  }
  const F scaled = V::asFloat(V::orI(V::asInt(V::toFloat(magnitude)), V::andI(bits, V::splatI(INT32_MIN))));
  // Each lane is the sum of its normal and its subnormal part, one of them
  // zero: +0 where a subnormal goes, -0 elsewhere, which leaves even -0 as it is.
  const F normal = V::select(subnormal, V::splat(0.0f), x);
  const F tiny = V::select(subnormal, scaled, V::splat(-0.0f));
  const auto unit = V::splatD(0x1p-149);
  low = V::fmaddD(V::widenLow(tiny), unit, V::widenLow(normal));
  high = V::fmaddD(V::widenHigh(tiny), unit, V::widenHigh(normal));
}

// sin x and cos x for |x| <= 2^30. x = k pi/2 + r with |r| <= pi/4: k is x 2/pi
// rounded to a whole number, and k pi/2 is taken off in three parts. The first
// step, x - k P1, is exact (x and k P1 are multiples of 2^-52 and the
// difference is below 1), so r keeps its relative accuracy even next to a
// multiple of pi/2. All three parts are positive, so that for x = -0 (k = 0)
// every step adds -0 and r stays -0. k mod 4 swaps sin and cos and sets their
// signs.
template <class V>
inline void sinCosOf(typename V::D x, typename V::D& sine, typename V::D& cosine) {
  using D = typename V::D;
  const D shift = V::splatD(kRoundingShift);
  const D shifted = V::fmaddD(x, V::splatD(kTwoOverPi), shift);
  const D k = V::subD(shifted, shift);
  D r = V::fnmaddD(k, V::splatD(kHalfPi), x);
  r = V::fnmaddD(k, V::splatD(kHalfPiMiddle), r);
  r = V::fnmaddD(k, V::splatD(kHalfPiLow), r);
  const D s = V::mulD(r, r);
  const D one = V::splatD(1.0);
  // A product with r, so that sin(-0) is -0.
  const D sinR = V::mulD(r, V::fmaddD(s, polynomial<V>(s, kSinCoefficients), one));
  const D cosR = V::fmaddD(s, polynomial<V>(s, kCosCoefficients), one);
  const auto quadrant = V::asIntD(shifted);  // k in the low bits
  const auto two = V::splatI64(2);
  const D sinSign = V::asDouble(V::shiftLeft62(V::andI(quadrant, two)));
  const D cosSign = V::asDouble(V::shiftLeft62(V::andI(V::addI64(quadrant, V::splatI64(1)), two)));
  const auto odd = V::oddD(quadrant);
  sine = V::xorD(V::selectD(odd, cosR, sinR), sinSign);
  cosine = V::xorD(V::selectD(odd, sinR, cosR), cosSign);
}

template <class V>
inline typename V::M outsideReduction(typename V::F x) {
  return V::gtI(V::andI(V::asInt(x), V::splatI(0x7fffffff)), V::splatI(kReductionLimitBits));
}

// e + log2 m for m in [sqrt(1/2), sqrt(2)) and a whole e. With z = (m - 1) /
// (m + 1), both exact, log2 m = 2/ln2 atanh z.
template <class V>
inline typename V::D log2Of(typename V::D m, typename V::D e) {
  using D = typename V::D;
  const D one = V::splatD(1.0);
  const D z = V::divD(V::subD(m, one), V::addD(m, one));
  const D w = V::mulD(z, z);
  const D twoOverLn2 = V::splatD(0x1.71547652b82fep+1);
  const D log2m = V::mulD(V::mulD(z, twoOverLn2), V::fmaddD(w, polynomial<V>(w, kAtanhCoefficients), one));
  return V::addD(e, log2m);
}

// 2^y: y clamped to [-200, 200], far beyond the float range either way (a
// NaN passes), then y = k + r with |r| <= 1/2 and 2^k made in the exponent bits.
template <class V>
inline typename V::D exp2Of(typename V::D y) {
  using D = typename V::D;
  y = V::minD(V::splatD(200.0), V::maxD(V::splatD(-200.0), y));
  const D shift = V::splatD(kRoundingShift);
  const D shifted = V::addD(y, shift);
  const D r = V::subD(y, V::subD(shifted, shift));
  const D fraction = V::fmaddD(r, polynomial<V>(r, kExp2Coefficients), V::splatD(1.0));
  const auto exponent = V::addI64(V::shiftLeft52(V::asIntD(shifted)), V::splatI64(1023LL << 52));
  return V::mulD(fraction, V::asDouble(exponent));
}

// atan2(y, x) with its rules for signed zeros, infinities and NaN. With
// num = min(|x|, |y|) and den = max(|x|, |y|): atan(num / den), taken as
// pi/4 + atan((num - den) / (num + den)) above tan(pi/8) (num - den and
// num + den are exact there), then mirrored into the quadrant.
template <class V>
inline typename V::D atan2Of(typename V::D y, typename V::D x) {
  using D = typename V::D;
  const D ax = absD<V>(x), ay = absD<V>(y);
  const D num = V::minD(ax, ay), den = V::maxD(ax, ay);
  const auto above = V::gtD(num, V::mulD(V::splatD(kTanEighthPi), den));
  const D t = V::divD(V::selectD(above, V::subD(num, den), num), V::selectD(above, V::addD(num, den), den));
  const D s = V::mulD(t, t);
  const D one = V::splatD(1.0), zero = V::zeroD();
  D a = V::mulD(t, V::fmaddD(s, polynomial<V>(s, kAtanCoefficients), one));
  a = V::selectD(above, V::addD(V::splatD(kQuarterPi), a), a);
  a = V::selectD(V::eqD(den, zero), zero, a);                                         // 0 / 0
  a = V::selectD(V::eqD(num, V::splatD(__builtin_inf())), V::splatD(kQuarterPi), a);  // inf / inf
  a = V::selectD(V::gtD(ay, ax), V::subD(V::splatD(kHalfPi), a), a);
  a = V::selectD(V::signsD(x), V::subD(V::splatD(kPi), a), a);
  a = V::orD(a, V::andD(y, V::splatD(-0.0)));
  return V::selectD(V::unorderedD(x, y), V::addD(x, y), a);
}

// What powf's rules make of a constant exponent p: the result for a zero and
// for an infinite base, whether p is an odd integer (a negative base keeps its
// sign) or not an integer at all (a negative finite base gives NaN), and p in
// double, a subnormal p by its true value.
template <class V>
struct Exponent {
  double value;
  float zeroBase, infiniteBase;
  bool odd = false, fractional = false;

  explicit Exponent(float p) {
    std::uint32_t bits;
    __builtin_memcpy(&bits, &p, sizeof bits);
    const std::uint32_t magnitude = bits & 0x7fffffffu, mantissa = bits & 0x007fffffu;
    const bool negative = (bits >> 31) != 0, nan = magnitude > 0x7f800000u;
    const int exponent = static_cast<int>(magnitude >> 23) - 127;
    value = p;
    if (exponent == -127) value = (negative ? -1.0 : 1.0) * static_cast<double>(mantissa) * 0x1p-149;
    if (nan || exponent < 0) {
      fractional = true;
    } else if (exponent <= 23) {
      const std::uint32_t significand = mantissa | 0x00800000u;
      const int fractionBits = 23 - exponent;
      fractional = (significand & ((1u << fractionBits) - 1u)) != 0;
      odd = !fractional && ((significand >> fractionBits) & 1u) != 0;
    }
    const float nanValue = __builtin_nanf("");
    zeroBase = nan ? nanValue : (negative ? __builtin_inff() : 0.0f);
    infiniteBase = nan ? nanValue : (negative ? 0.0f : __builtin_inff());
  }
};

// x^p = 2^(p log2 |x|) in double, then powf's rules for the special bases and
// the sign. |x| = 2^e m is split by its bits, so a subnormal x (its bits as an
// integer converted exactly, as in lnOf) gets its true power whatever the modes.
template <class V>
inline typename V::F powerOf(typename V::F x, const Exponent<V>& p) {
  using F = typename V::F;
  using I = typename V::I;
  using D = typename V::D;
  const I bits = V::asInt(x);
  const I magnitude = V::andI(bits, V::splatI(0x7fffffff));
  const auto subnormal = V::andM(V::gtI(magnitude, V::splatI(0)), V::gtI(V::splatI(0x00800000), magnitude));
  const I normalBits = V::selectI(subnormal, V::asInt(V::toFloat(magnitude)), magnitude);
  const I e = V::shiftRight23(V::subI(normalBits, V::splatI(0x3f3504f3)));  // 0x3f3504f3 = sqrt(1/2)
  const F m = V::asFloat(V::subI(normalBits, V::shiftLeft23(e)));
  const F ef = V::toFloat(V::subI(e, V::selectI(subnormal, V::splatI(149), V::splatI(0))));
  const D exponent = V::splatD(p.value);
  const D low = exp2Of<V>(V::mulD(exponent, log2Of<V>(V::widenLow(m), V::widenLow(ef))));
  const D high = exp2Of<V>(V::mulD(exponent, log2Of<V>(V::widenHigh(m), V::widenHigh(ef))));
  F result = V::narrow(low, high);
  result = V::select(V::eqI(magnitude, V::splatI(0)), V::splat(p.zeroBase), result);
  result = V::select(V::eqI(magnitude, V::splatI(0x7f800000)), V::splat(p.infiniteBase), result);
  result = V::select(V::eqI(magnitude, V::splatI(0x3f800000)), V::splat(1.0f), result);
  result = V::select(V::gtI(magnitude, V::splatI(0x7f800000)), V::add(x, x), result);  // NaN
  if (p.odd) result = V::asFloat(V::orI(V::asInt(result), V::andI(bits, V::splatI(INT32_MIN))));
  if (p.fractional) {
    const auto negativeFinite =
        V::andM(V::gtI(V::splatI(0), bits),
                V::andM(V::gtI(magnitude, V::splatI(0)), V::gtI(V::splatI(0x7f800000), magnitude)));
    result = V::select(negativeFinite, V::splat(__builtin_nanf("")), result);
  }
  return result;
}

// ---------------------------------------------------------------- complex

// (ar br - ai bi, ar bi + ai br) for every pair of lanes.
template <class V>
inline typename V::F complexProduct(typename V::F a, typename V::F b) {
  const typename V::F crossed = V::mul(V::swapPairs(a), V::dupOdd(b));  // (ai bi, ar bi)
  return V::fmaddsub(a, V::dupEven(b), crossed);
}

// |z| of the kFloats complex values held in lo (first half) and hi, in order:
// squares and their sum in double, where they are exact and cannot overflow,
// then sqrt and one rounding to float. An infinite part gives +inf even when
// the other part is NaN.
template <class V>
inline typename V::F magnitudesOf(typename V::F lo, typename V::F hi) {
  using D = typename V::D;
  const D parts[4] = {V::widenLow(lo), V::widenHigh(lo), V::widenLow(hi), V::widenHigh(hi)};
  D squares[4], finiteSquares[4];
  for (int j = 0; j < 4; ++j) {
    squares[j] = V::mulD(parts[j], parts[j]);
    finiteSquares[j] = V::zeroWhereNaN(squares[j]);
  }
  D result[2];
  for (int j = 0; j < 2; ++j) {
    const D sum = V::pairSums(squares[2 * j], squares[2 * j + 1]);
    const D sumWithoutNaN = V::pairSums(finiteSquares[2 * j], finiteSquares[2 * j + 1]);
    const D infinity = V::splatD(__builtin_inf());
    result[j] = V::selectD(V::eqD(sumWithoutNaN, infinity), infinity, V::sqrtD(sum));
  }
  return V::restoreMagnitudeOrder(V::narrow(result[0], result[1]));
}

// ---------------------------------------------------------------- kernels

template <class V>
void set(float value, float* dst, std::ptrdiff_t n) {
  fill<V>(V::splat(value), dst, n);
}

template <class V>
void setComplex(float re, float im, float* dst, std::ptrdiff_t n) {
  fill<V>(V::splatPair(re, im), dst, 2 * n);
}

template <class V>
void add(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  map<V>(a, b, dst, n, [](auto x, auto y) { return V::add(x, y); });
}

template <class V>
void subtract(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  map<V>(a, b, dst, n, [](auto x, auto y) { return V::sub(x, y); });
}

template <class V>
void multiply(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  map<V>(a, b, dst, n, [](auto x, auto y) { return V::mul(x, y); });
}

template <class V>
void divide(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  map<V>(a, b, dst, n, [](auto x, auto y) { return V::div(x, y); });
}

template <class V>
void constantAdd(const float* src, float c, float* dst, std::ptrdiff_t n) {
  const auto cv = V::splat(c);
  map<V>(src, dst, n, [cv](auto x) { return V::add(x, cv); });
}

template <class V>
void constantMultiply(const float* src, float c, float* dst, std::ptrdiff_t n) {
  const auto cv = V::splat(c);
  map<V>(src, dst, n, [cv](auto x) { return V::mul(x, cv); });
}

template <class V>
void constantMultiplyAndAdd(const float* src, float c, float* dst, std::ptrdiff_t n) {
  const auto cv = V::splat(c);
  map<V>(src, dst, dst, n, [cv](auto x, auto d) { return V::fmadd(x, cv, d); });
}

template <class V>
void multiplyAdd(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  mapAccumulate<V>(a, b, dst, n, [](auto x, auto y, auto d) { return V::fmadd(x, y, d); });
}

// Comparisons are false for NaN, so a NaN source passes through, as it does in
// the portable loops; select copies bits, so nothing else is rounded or flushed.
template <class V>
void thresholdBelow(const float* src, float* dst, float level, float value, std::ptrdiff_t n) {
  const auto lv = V::splat(level), vv = V::splat(value);
  map<V>(src, dst, n, [lv, vv](auto x) { return V::select(V::lt(x, lv), vv, x); });
}

template <class V>
void thresholdAbove(const float* src, float* dst, float level, float value, std::ptrdiff_t n) {
  const auto lv = V::splat(level), vv = V::splat(value);
  map<V>(src, dst, n, [lv, vv](auto x) { return V::select(V::gt(x, lv), vv, x); });
}

template <class V>
void clamp(const float* src, float* dst, float low, float high, std::ptrdiff_t n) {
  const auto lo = V::splat(low), hi = V::splat(high);
  map<V>(src, dst, n,
         [lo, hi](auto x) { return V::select(V::lt(x, lo), lo, V::select(V::gt(x, hi), hi, x)); });
}

template <class V>
void exp(const float* src, float* dst, std::ptrdiff_t n) {
  map<V>(src, dst, n, [](auto x) { return expOf<V>(x); });
}

template <class V>
void ln(const float* src, float* dst, std::ptrdiff_t n) {
  map<V>(src, dst, n, [](auto x) { return lnOf<V>(x); });
}

// An argument beyond the vector reduction goes to the C library's double cos.
template <class V>
void cos(const float* src, float* dst, std::ptrdiff_t n) {
  map<V>(src, dst, n, [](typename V::F x) {
    typename V::D sine[2], cosine[2];
    sinCosOf<V>(V::widenLow(x), sine[0], cosine[0]);
    sinCosOf<V>(V::widenHigh(x), sine[1], cosine[1]);
    typename V::F result = V::narrow(cosine[0], cosine[1]);
    const unsigned outside = V::maskBits(outsideReduction<V>(x));
    if (outside != 0) {
      alignas(64) float in[V::kFloats], out[V::kFloats];
      V::store(in, x);
      V::store(out, result);
      for (int j = 0; j < V::kFloats; ++j) {
        if ((outside >> j) & 1u) out[j] = static_cast<float>(::cos(static_cast<double>(in[j])));
      }
      result = V::load(out);
    }
    return result;
  });
}

template <class V>
void powConstant(const float* src, float p, float* dst, std::ptrdiff_t n) {
  std::uint32_t bits;
  __builtin_memcpy(&bits, &p, sizeof bits);
  if ((bits & 0x7fffffffu) == 0) {  // x^0 = 1 for every x, NaN included
    fill<V>(V::splat(1.0f), dst, n);
    return;
  }
  const Exponent<V> exponent(p);
  map<V>(src, dst, n, [&exponent](typename V::F x) { return powerOf<V>(x, exponent); });
}

// Reductions keep four vector accumulators, so their sums are grouped by lane,
// not taken left to right; they differ from the portable loops by rounding.
template <class V>
double sumOfSquares(const float* src, std::ptrdiff_t n) {
  typename V::D acc[4] = {V::zeroD(), V::zeroD(), V::zeroD(), V::zeroD()};
  const auto accumulate = [&](typename V::F x, int j) {
    const auto low = V::widenLow(x), high = V::widenHigh(x);
    acc[j] = V::fmaddD(low, low, acc[j]);
    acc[j + 1] = V::fmaddD(high, high, acc[j + 1]);
  };
  constexpr std::ptrdiff_t k = V::kFloats;
  std::ptrdiff_t i = 0;
  for (; i + 2 * k <= n; i += 2 * k) {
    accumulate(V::load(src + i), 0);
    accumulate(V::load(src + i + k), 2);
  }
  if (i + k <= n) {
    accumulate(V::load(src + i), 0);
    i += k;
  }
  if (i < n) accumulate(V::load(src + i, V::tail(n - i)), 2);
  return V::sumD(V::addD(V::addD(acc[0], acc[1]), V::addD(acc[2], acc[3])));
}

template <class V>
float dotProduct(const float* a, const float* b, std::ptrdiff_t n) {
  typename V::F acc[4] = {V::splat(0.0f), V::splat(0.0f), V::splat(0.0f), V::splat(0.0f)};
  constexpr std::ptrdiff_t k = V::kFloats;
  std::ptrdiff_t i = 0;
  for (; i + 4 * k <= n; i += 4 * k) {
    for (int j = 0; j < 4; ++j) acc[j] = V::fmadd(V::load(a + i + j * k), V::load(b + i + j * k), acc[j]);
  }
  for (int j = 0; i + k <= n; i += k, ++j) acc[j] = V::fmadd(V::load(a + i), V::load(b + i), acc[j]);
  if (i < n) {
    const auto t = V::tail(n - i);
    acc[3] = V::fmadd(V::load(a + i, t), V::load(b + i, t), acc[3]);
  }
  return V::sum(V::add(V::add(acc[0], acc[1]), V::add(acc[2], acc[3])));
}

template <class V>
double dotProductDouble(const double* a, const double* b, std::ptrdiff_t n) {
  typename V::D acc[4] = {V::zeroD(), V::zeroD(), V::zeroD(), V::zeroD()};
  constexpr std::ptrdiff_t k = V::kDoubles;
  std::ptrdiff_t i = 0;
  for (; i + 4 * k <= n; i += 4 * k) {
    for (int j = 0; j < 4; ++j) acc[j] = V::fmaddD(V::loadD(a + i + j * k), V::loadD(b + i + j * k), acc[j]);
  }
  for (int j = 0; i + k <= n; i += k, ++j) acc[j] = V::fmaddD(V::loadD(a + i), V::loadD(b + i), acc[j]);
  if (i < n) {
    const auto t = V::tailD(n - i);
    acc[3] = V::fmaddD(V::loadD(a + i, t), V::loadD(b + i, t), acc[3]);
  }
  return V::sumD(V::addD(V::addD(acc[0], acc[1]), V::addD(acc[2], acc[3])));
}

template <class V>
void widen(const float* src, double* dst, std::ptrdiff_t n) {
  constexpr std::ptrdiff_t k = V::kFloats, h = V::kDoubles;
  std::ptrdiff_t i = 0;
  for (; i + k <= n; i += k) {
    const auto x = V::load(src + i);
    V::storeD(dst + i, V::widenLow(x));
    V::storeD(dst + i + h, V::widenHigh(x));
  }
  const std::ptrdiff_t left = n - i;
  if (left == 0) return;
  const auto x = V::load(src + i, V::tail(left));
  if (left < h) {
    V::storeD(dst + i, V::tailD(left), V::widenLow(x));
    return;
  }
  V::storeD(dst + i, V::widenLow(x));
  if (left > h) V::storeD(dst + i + h, V::tailD(left - h), V::widenHigh(x));
}

template <class V>
void narrow(const double* src, float* dst, std::ptrdiff_t n) {
  constexpr std::ptrdiff_t k = V::kFloats, h = V::kDoubles;
  std::ptrdiff_t i = 0;
  for (; i + k <= n; i += k) V::store(dst + i, V::narrow(V::loadD(src + i), V::loadD(src + i + h)));
  const std::ptrdiff_t left = n - i;
  if (left == 0) return;
  const auto low = left < h ? V::loadD(src + i, V::tailD(left)) : V::loadD(src + i);
  const auto high = left > h ? V::loadD(src + i + h, V::tailD(left - h)) : V::zeroD();
  V::store(dst + i, V::tail(left), V::narrow(low, high));
}

template <class V>
void multiplyComplex(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  map<V>(a, b, dst, 2 * n, [](auto x, auto y) { return complexProduct<V>(x, y); });
}

template <class V>
void multiplyComplexConstant(const float* src, float re, float im, float* dst, std::ptrdiff_t n) {
  const auto c = V::splatPair(re, im);
  map<V>(src, dst, 2 * n, [c](auto x) { return complexProduct<V>(x, c); });
}

// n complex values in, n magnitudes out: every step reads 2 kFloats floats and
// writes kFloats.
template <class V>
void magnitude(const float* src, float* dst, std::ptrdiff_t n) {
  constexpr std::ptrdiff_t k = V::kFloats;
  std::ptrdiff_t i = 0;
  for (; i + k <= n; i += k)
    V::store(dst + i, magnitudesOf<V>(V::load(src + 2 * i), V::load(src + 2 * i + k)));
  const std::ptrdiff_t left = n - i;
  if (left == 0) return;
  const std::ptrdiff_t floats = 2 * left;
  const float* s = src + 2 * i;
  const auto lo = floats < k ? V::load(s, V::tail(floats)) : V::load(s);
  const auto hi = floats > k ? V::load(s + k, V::tail(floats - k)) : V::splat(0.0f);
  V::store(dst + i, V::tail(left), magnitudesOf<V>(lo, hi));
}

template <class V>
void phase(const float* src, float* dst, std::ptrdiff_t n) {
  using F = typename V::F;
  const auto phases = [](F first, F second) {
    F re, im;
    V::deinterleave(first, second, re, im);
    typename V::D reD[2], imD[2];
    widenExactly<V>(re, reD[0], reD[1]);
    widenExactly<V>(im, imD[0], imD[1]);
    return V::narrow(atan2Of<V>(imD[0], reD[0]), atan2Of<V>(imD[1], reD[1]));
  };
  constexpr std::ptrdiff_t k = V::kFloats;
  forEachVector<V>(
      n, [&](std::ptrdiff_t i) { V::store(dst + i, phases(V::load(src + 2 * i), V::load(src + 2 * i + k))); },
      [&](std::ptrdiff_t i, typename V::Tail t) {
        const std::ptrdiff_t floats = 2 * (n - i);
        const float* s = src + 2 * i;
        const F first = floats < k ? V::load(s, V::tail(floats)) : V::load(s);
        const F second = floats > k ? V::load(s + k, V::tail(floats - k)) : V::splat(0.0f);
        V::store(dst + i, t, phases(first, second));
      });
}

// Magnitude times cos and sin of the phase, in double and rounded once. A
// phase beyond the vector reduction goes to the C library's double cos and
// sin. Under denormals-are-zero the conversions to double read a subnormal
// input as zero, as the portable path's float arithmetic does.
template <class V>
void polarToCartesian(const float* magnitude, const float* phase, float* dst, std::ptrdiff_t n) {
  using F = typename V::F;
  using D = typename V::D;
  const auto cartesian = [](F m, F theta, F& first, F& second) {
    const D mD[2] = {V::widenLow(m), V::widenHigh(m)};
    const D thetaD[2] = {V::widenLow(theta), V::widenHigh(theta)};
    D re[2], im[2];
    for (int j = 0; j < 2; ++j) {
      D sine, cosine;
      sinCosOf<V>(thetaD[j], sine, cosine);
      re[j] = V::mulD(mD[j], cosine);
      im[j] = V::mulD(mD[j], sine);
    }
    F reF = V::narrow(re[0], re[1]), imF = V::narrow(im[0], im[1]);
    const unsigned outside = V::maskBits(outsideReduction<V>(theta));
    if (outside != 0) {
      alignas(64) float ms[V::kFloats], thetas[V::kFloats], res[V::kFloats], ims[V::kFloats];
      V::store(ms, m);
      V::store(thetas, theta);
      V::store(res, reF);
      V::store(ims, imF);
      for (int j = 0; j < V::kFloats; ++j) {
        if (((outside >> j) & 1u) == 0) continue;
        const double a = thetas[j], b = ms[j];
        res[j] = static_cast<float>(b * ::cos(a));
        ims[j] = static_cast<float>(b * ::sin(a));
      }
      reF = V::load(res);
      imF = V::load(ims);
    }
    V::interleave(reF, imF, first, second);
  };
  constexpr std::ptrdiff_t k = V::kFloats;
  forEachVector<V>(
      n,
      [&](std::ptrdiff_t i) {
        F first, second;
        cartesian(V::load(magnitude + i), V::load(phase + i), first, second);
        V::store(dst + 2 * i, first);
        V::store(dst + 2 * i + k, second);
      },
      [&](std::ptrdiff_t i, typename V::Tail t) {
        F first, second;
        cartesian(V::load(magnitude + i, t), V::load(phase + i, t), first, second);
        const std::ptrdiff_t floats = 2 * (n - i);
        float* d = dst + 2 * i;
        if (floats < k) {
          V::store(d, V::tail(floats), first);
          return;
        }
        V::store(d, first);
        if (floats > k) V::store(d + k, V::tail(floats - k), second);
      });
}

// polarToCartesian of the magnitudes and phases of src in one pass: each
// value rounds exactly as the three kernels one after the other make it.
// Blocks of a few vectors go through the three steps in turn, the magnitudes
// and phases between them staying in the first level of the cache.
template <class V>
void polarRoundTrip(const float* src, float* dst, std::ptrdiff_t n) {
  constexpr std::ptrdiff_t kBlock = 4 * V::kFloats;
  alignas(64) float magnitudes[kBlock], phases[kBlock];
  for (std::ptrdiff_t i = 0; i < n; i += kBlock) {
    const std::ptrdiff_t count = n - i < kBlock ? n - i : kBlock;
    magnitude<V>(src + 2 * i, magnitudes, count);
    phase<V>(src + 2 * i, phases, count);
    polarToCartesian<V>(magnitudes, phases, dst + 2 * i, count);
  }
}

// sum + src and mix + src c in one pass over the three arrays, each value
// as add and multiplyComplexConstant make it: the product rounds to float
// before it is added, and the operands keep their order.
template <class V>
void addAndConstantMultiplyAndAdd(const float* src, float* sum, float re, float im, float* mix,
                                  std::ptrdiff_t n) {
  const auto c = V::splatPair(re, im);
  forEachVector<V>(
      2 * n,
      [&](std::ptrdiff_t i) {
        const auto x = V::load(src + i);
        V::store(sum + i, V::add(V::load(sum + i), x));
        V::store(mix + i, V::add(V::load(mix + i), complexProduct<V>(x, c)));
      },
      [&](std::ptrdiff_t i, typename V::Tail t) {
        const auto x = V::load(src + i, t);
        V::store(sum + i, t, V::add(V::load(sum + i, t), x));
        V::store(mix + i, t, V::add(V::load(mix + i, t), complexProduct<V>(x, c)));
      });
}

// ---------------------------------------------------------------- stacked matrices

// NV vectors of columns from p on, the last one cut to tail when Masked: how
// the matrix kernels' register blocks load and store a strip of a row.
template <class V, int NV, bool Masked>
struct ColumnStrip {
  typename V::Tail tail;

  typename V::F load(const float* p, int v) const {
    if constexpr (Masked) {
      if (v == NV - 1) return V::load(p + v * V::kFloats, tail);
    }
    return V::load(p + v * V::kFloats);
  }
  void store(float* p, int v, typename V::F value) const {
    if constexpr (Masked) {
      if (v == NV - 1) {
        V::store(p + v * V::kFloats, tail, value);
        return;
      }
    }
    V::store(p + v * V::kFloats, value);
  }
};

// Vector registers of the variant: 16 of 8 lanes (AVX2), 32 of 16 (AVX-512).
template <class V>
constexpr int kRegisters = V::kFloats == 16 ? 32 : 16;

// Rows of dst that one block of segmentedBlock keeps in registers for NV
// vectors of columns: as many as leave room for the NV weight vectors and a
// broadcast, so that enough independent sums hide the multiply-adds' latency.
template <class V, int NV>
constexpr int kBlockRows = NV == 2 ? (kRegisters<V> == 32 ? 12 : 6) : (kRegisters<V> == 32 ? 14 : 8);

// R rows of dst over the columns [c, c + NV vectors), the last vector cut to
// tail when Masked; row r of segment s starts at x[s] + xOffset + r *
// xStride. The sums start from start (or from dst when it is null), stay in
// registers while s runs through the segments and j through each segment's
// rows, and take every term as one fused multiply-add, in the order
// matrixMultiplyAdd adds them segment by segment.
template <class V, int R, int NV, bool Masked>
inline void segmentedBlock(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xOffset,
                           std::ptrdiff_t xStride, std::ptrdiff_t rows, const float* w,
                           std::ptrdiff_t columns, const float* start, float* dst, std::ptrdiff_t dstStride,
                           std::ptrdiff_t c, typename V::Tail tail) {
  const ColumnStrip<V, NV, Masked> strip{tail};
  typename V::F acc[R][NV];
  for (int v = 0; v < NV; ++v) {
    if (start != nullptr) {
      const auto first = strip.load(start + c, v);
      for (int r = 0; r < R; ++r) acc[r][v] = first;
    } else {
      for (int r = 0; r < R; ++r) acc[r][v] = strip.load(dst + r * dstStride + c, v);
    }
  }
  for (std::ptrdiff_t s = 0; s < segments; ++s) {
    const float* xs = x[s] + xOffset;
    const float* ws = w + s * rows * columns + c;
    for (std::ptrdiff_t j = 0; j < rows; ++j) {
      typename V::F wj[NV];
      for (int v = 0; v < NV; ++v) wj[v] = strip.load(ws + j * columns, v);
      for (int r = 0; r < R; ++r) {
        const auto xr = V::splat(xs[r * xStride + j]);
        for (int v = 0; v < NV; ++v) acc[r][v] = V::fmadd(wj[v], xr, acc[r][v]);
      }
    }
  }
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < NV; ++v) strip.store(dst + r * dstStride + c, v, acc[r][v]);
}

// R rows of dst (at most 4) over the columns [c, c + NV vectors): one segment,
// the sums starting from dst, each term one fused multiply-add, as
// constantMultiplyAndAdd adds it.
template <class V, int R, int NV, bool Masked>
inline void matrixBlock(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                        std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t c,
                        typename V::Tail tail) {
  const float* const segment[1] = {x};
  segmentedBlock<V, R, NV, Masked>(segment, 1, 0, xStride, rows, w, columns, nullptr, dst, dstStride, c,
                                   tail);
}

template <class V, int R>
inline void matrixRows(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                       std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride) {
  constexpr std::ptrdiff_t k = V::kFloats;
  const typename V::Tail none{};
  std::ptrdiff_t c = 0;
  for (; c + 2 * k <= columns; c += 2 * k)
    matrixBlock<V, R, 2, false>(x, xStride, w, rows, columns, dst, dstStride, c, none);
  const std::ptrdiff_t left = columns - c;
  if (left > k)
    matrixBlock<V, R, 2, true>(x, xStride, w, rows, columns, dst, dstStride, c, V::tail(left - k));
  else if (left == k)
    matrixBlock<V, R, 1, false>(x, xStride, w, rows, columns, dst, dstStride, c, none);
  else if (left > 0)
    matrixBlock<V, R, 1, true>(x, xStride, w, rows, columns, dst, dstStride, c, V::tail(left));
}

// Four rows of dst at a time, so that eight independent sums hide the latency
// of the multiply-adds; each value's own sum still runs j = 0, 1, ... in turn.
template <class V>
void matrixMultiplyAdd(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                       std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t count) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4)
    matrixRows<V, 4>(x + i * xStride, xStride, w, rows, columns, dst + i * dstStride, dstStride);
  const float* xi = x + i * xStride;
  float* di = dst + i * dstStride;
  switch (count - i) {
    case 3:
      matrixRows<V, 3>(xi, xStride, w, rows, columns, di, dstStride);
      break;
    case 2:
      matrixRows<V, 2>(xi, xStride, w, rows, columns, di, dstStride);
      break;
    case 1:
      matrixRows<V, 1>(xi, xStride, w, rows, columns, di, dstStride);
      break;
    default:
      break;
  }
}

// Every row block of one column block from row first on: kBlockRows rows at
// a time, then 4 at a time, then 2 and 1 for the rows left.
template <class V, int NV, bool Masked>
inline void segmentedColumns(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xStride,
                             std::ptrdiff_t rows, const float* w, std::ptrdiff_t columns, const float* start,
                             float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t first, std::ptrdiff_t count,
                             std::ptrdiff_t c, typename V::Tail tail) {
  constexpr int R = kBlockRows<V, NV>;
  std::ptrdiff_t i = first;
  const auto block = [&](auto rowsInBlock) {
    constexpr int B = decltype(rowsInBlock)::value;
    segmentedBlock<V, B, NV, Masked>(x, segments, i * xStride, xStride, rows, w, columns, start,
                                     dst + i * dstStride, dstStride, c, tail);
    i += B;
  };
  while (i + R <= count) block(std::integral_constant<int, R>());
  while (i + 4 <= count) block(std::integral_constant<int, 4>());
  if (i + 2 <= count) block(std::integral_constant<int, 2>());
  if (i < count) block(std::integral_constant<int, 1>());
}

// With half a vector of columns or fewer, a vector of rows per output column:
// kFloats rows at once, all O columns. Every sum still starts from start (or
// dst), runs through the segments and their rows in order and takes each
// term as one fused multiply-add. A tile of kFloats x rows by kFloats terms
// is loaded row by row and transposed in registers, so that each term's
// values for all the rows lie in one vector; the results go out through a
// small buffer.
template <class V, int O>
inline void narrowBlock(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xOffset,
                        std::ptrdiff_t xStride, std::ptrdiff_t rows, const float* w, const float* start,
                        float* dst, std::ptrdiff_t dstStride) {
  constexpr int k = V::kFloats;
  alignas(64) float buffer[O][k];
  for (int o = 0; o < O; ++o)
    for (int lane = 0; lane < k; ++lane)
      buffer[o][lane] = start != nullptr ? start[o] : dst[lane * dstStride + o];
  typename V::F acc[O];
  for (int o = 0; o < O; ++o) acc[o] = V::load(buffer[o]);
  for (std::ptrdiff_t s = 0; s < segments; ++s) {
    const float* xs = x[s] + xOffset;
    const float* ws = w + s * rows * O;
    for (std::ptrdiff_t j0 = 0; j0 < rows; j0 += k) {
      const std::ptrdiff_t terms = rows - j0 < k ? rows - j0 : k;
      typename V::F tile[k];
      if (terms == k) {
        for (int r = 0; r < k; ++r) tile[r] = V::load(xs + r * xStride + j0);
      } else {
        const auto tail = V::tail(terms);
        for (int r = 0; r < k; ++r) tile[r] = V::load(xs + r * xStride + j0, tail);
      }
      V::transpose(tile);
      for (int jj = 0; jj < terms; ++jj)
        for (int o = 0; o < O; ++o) acc[o] = V::fmadd(V::splat(ws[(j0 + jj) * O + o]), tile[jj], acc[o]);
    }
  }
  for (int o = 0; o < O; ++o) V::store(buffer[o], acc[o]);
  for (int lane = 0; lane < k; ++lane)
    for (int o = 0; o < O; ++o) dst[lane * dstStride + o] = buffer[o][lane];
}

// The rows in whole vectors of rows; returns the rows done (the rest take
// the row path).
template <class V, int O>
inline std::ptrdiff_t narrowRows(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xStride,
                                 std::ptrdiff_t rows, const float* w, const float* start, float* dst,
                                 std::ptrdiff_t dstStride, std::ptrdiff_t count) {
  constexpr int k = V::kFloats;
  std::ptrdiff_t i = 0;
  for (; i + k <= count; i += k)
    narrowBlock<V, O>(x, segments, i * xStride, xStride, rows, w, start, dst + i * dstStride, dstStride);
  return i;
}

template <class V>
inline std::ptrdiff_t narrowColumns(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xStride,
                                    std::ptrdiff_t rows, const float* w, std::ptrdiff_t columns,
                                    const float* start, float* dst, std::ptrdiff_t dstStride,
                                    std::ptrdiff_t count) {
  switch (columns) {
    case 1:
      return narrowRows<V, 1>(x, segments, xStride, rows, w, start, dst, dstStride, count);
    case 2:
      return narrowRows<V, 2>(x, segments, xStride, rows, w, start, dst, dstStride, count);
    case 3:
      return narrowRows<V, 3>(x, segments, xStride, rows, w, start, dst, dstStride, count);
    case 4:
      return narrowRows<V, 4>(x, segments, xStride, rows, w, start, dst, dstStride, count);
    default:
      break;
  }
  if constexpr (V::kFloats == 16) {
    switch (columns) {
      case 5:
        return narrowRows<V, 5>(x, segments, xStride, rows, w, start, dst, dstStride, count);
      case 6:
        return narrowRows<V, 6>(x, segments, xStride, rows, w, start, dst, dstStride, count);
      case 7:
        return narrowRows<V, 7>(x, segments, xStride, rows, w, start, dst, dstStride, count);
      case 8:
        return narrowRows<V, 8>(x, segments, xStride, rows, w, start, dst, dstStride, count);
      default:
        break;
    }
  }
  return 0;
}

// Two vectors of columns at a time, then one, the last one masked when the
// columns end inside it. Half a vector of columns or fewer go a vector of
// rows at a time first, as far as whole vectors of rows reach.
template <class V>
void matrixMultiplyAddSegments(const float* const* x, std::ptrdiff_t segments, std::ptrdiff_t xStride,
                               std::ptrdiff_t rows, const float* w, std::ptrdiff_t columns,
                               const float* start, float* dst, std::ptrdiff_t dstStride,
                               std::ptrdiff_t count) {
  constexpr std::ptrdiff_t k = V::kFloats;
  const std::ptrdiff_t first = 2 * columns <= k ? narrowColumns<V>(x, segments, xStride, rows, w, columns,
                                                                   start, dst, dstStride, count)
                                                : 0;
  const typename V::Tail none{};
  std::ptrdiff_t c = 0;
  for (; c + 2 * k <= columns; c += 2 * k)
    segmentedColumns<V, 2, false>(x, segments, xStride, rows, w, columns, start, dst, dstStride, first, count,
                                  c, none);
  const std::ptrdiff_t left = columns - c;
  if (left > k)
    segmentedColumns<V, 2, true>(x, segments, xStride, rows, w, columns, start, dst, dstStride, first, count,
                                 c, V::tail(left - k));
  else if (left == k)
    segmentedColumns<V, 1, false>(x, segments, xStride, rows, w, columns, start, dst, dstStride, first, count,
                                  c, none);
  else if (left > 0)
    segmentedColumns<V, 1, true>(x, segments, xStride, rows, w, columns, start, dst, dstStride, first, count,
                                 c, V::tail(left));
}

// R rows of products over the columns [c, c + NV vectors), the last vector
// cut to tail when Masked: each sum starts from +0 and takes x[i][j] w[j][c]
// for j = 0, 1, ... as one fused multiply-add each; then the R rows are added
// to dst one row after another.
template <class V, int R, int NV, bool Masked>
inline void productBlock(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                         std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t c,
                         typename V::Tail tail) {
  const ColumnStrip<V, NV, Masked> strip{tail};
  typename V::F acc[R][NV];
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < NV; ++v) acc[r][v] = V::splat(0.0f);
  for (std::ptrdiff_t j = 0; j < rows; ++j) {
    typename V::F wj[NV];
    for (int v = 0; v < NV; ++v) wj[v] = strip.load(w + j * columns + c, v);
    for (int r = 0; r < R; ++r) {
      const auto xr = V::splat(x[r * xStride + j]);
      for (int v = 0; v < NV; ++v) acc[r][v] = V::fmadd(wj[v], xr, acc[r][v]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < NV; ++v) {
      float* p = dst + r * dstStride + c;
      strip.store(p, v, V::add(strip.load(p, v), acc[r][v]));
    }
}

// One block of R rows over all columns. The column blocks run from the last
// to the first: where rows of dst overlap, a later row reaches a value
// through an earlier column than an earlier row does, so this order (with the
// rows in order inside each block) adds every value's products row by row.
template <class V, int R>
inline void productRows(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                        std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride) {
  constexpr std::ptrdiff_t k = V::kFloats;
  const typename V::Tail none{};
  const std::ptrdiff_t whole = columns / (2 * k) * (2 * k);
  const std::ptrdiff_t left = columns - whole;
  if (left > k)
    productBlock<V, R, 2, true>(x, xStride, w, rows, columns, dst, dstStride, whole, V::tail(left - k));
  else if (left == k)
    productBlock<V, R, 1, false>(x, xStride, w, rows, columns, dst, dstStride, whole, none);
  else if (left > 0)
    productBlock<V, R, 1, true>(x, xStride, w, rows, columns, dst, dstStride, whole, V::tail(left));
  for (std::ptrdiff_t c = whole - 2 * k; c >= 0; c -= 2 * k)
    productBlock<V, R, 2, false>(x, xStride, w, rows, columns, dst, dstStride, c, none);
}

template <class V>
void addMatrixProducts(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                       std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t count) {
  constexpr int R = kRegisters<V> == 32 ? 6 : 3;
  std::ptrdiff_t i = 0;
  for (; i + R <= count; i += R)
    productRows<V, R>(x + i * xStride, xStride, w, rows, columns, dst + i * dstStride, dstStride);
  for (; i < count; ++i)
    productRows<V, 1>(x + i * xStride, xStride, w, rows, columns, dst + i * dstStride, dstStride);
}

template <class V>
void addRow(const float* src, const float* row, float* dst, std::ptrdiff_t columns, std::ptrdiff_t count) {
  for (std::ptrdiff_t i = 0; i < count; ++i) add<V>(src + i * columns, row, dst + i * columns, columns);
}

// ---------------------------------------------------------------- per-column matrices

// R rows of dst over the columns [c, c + NV vectors): each sum stays in a
// register while j runs, taking a[j][c] b[i][j][c] as one fused multiply-add
// per j; the rows of a are loaded once for all R rows.
template <class V, int R, int NV, bool Masked>
inline void columnwiseBlock(const float* a, std::ptrdiff_t rows, const float* b, std::ptrdiff_t columns,
                            float* dst, std::ptrdiff_t c, typename V::Tail tail) {
  const ColumnStrip<V, NV, Masked> strip{tail};
  typename V::F acc[R][NV];
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < NV; ++v) acc[r][v] = strip.load(dst + r * columns + c, v);
  for (std::ptrdiff_t j = 0; j < rows; ++j) {
    typename V::F aj[NV];
    for (int v = 0; v < NV; ++v) aj[v] = strip.load(a + j * columns + c, v);
    for (int r = 0; r < R; ++r)
      for (int v = 0; v < NV; ++v)
        acc[r][v] = V::fmadd(aj[v], strip.load(b + (r * rows + j) * columns + c, v), acc[r][v]);
  }
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < NV; ++v) strip.store(dst + r * columns + c, v, acc[r][v]);
}

template <class V, int R>
inline void columnwiseRows(const float* a, std::ptrdiff_t rows, const float* b, std::ptrdiff_t columns,
                           float* dst) {
  constexpr std::ptrdiff_t k = V::kFloats;
  const typename V::Tail none{};
  std::ptrdiff_t c = 0;
  for (; c + 2 * k <= columns; c += 2 * k) columnwiseBlock<V, R, 2, false>(a, rows, b, columns, dst, c, none);
  const std::ptrdiff_t left = columns - c;
  if (left > k)
    columnwiseBlock<V, R, 2, true>(a, rows, b, columns, dst, c, V::tail(left - k));
  else if (left == k)
    columnwiseBlock<V, R, 1, false>(a, rows, b, columns, dst, c, none);
  else if (left > 0)
    columnwiseBlock<V, R, 1, true>(a, rows, b, columns, dst, c, V::tail(left));
}

template <class V>
void multiplyAddRows(const float* a, std::ptrdiff_t rows, const float* b, std::ptrdiff_t columns, float* dst,
                     std::ptrdiff_t count) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4)
    columnwiseRows<V, 4>(a, rows, b + i * rows * columns, columns, dst + i * columns);
  for (; i < count; ++i) columnwiseRows<V, 1>(a, rows, b + i * rows * columns, columns, dst + i * columns);
}

// ---------------------------------------------------------------- rows of rows

// Row r of dst: src row starts[r] times weights[r][0], then plus src row
// starts[r] + k times weights[r][k] for k = 1 .. lengths[r] - 1, one fused
// multiply-add each, as constantMultiply and then constantMultiplyAndAdd calls
// would compute it.
template <class V>
void weightedRowSums(const float* src, std::ptrdiff_t columns, const int* starts, const int* lengths,
                     const float* const* weights, std::ptrdiff_t count, float* dst) {
  for (std::ptrdiff_t r = 0; r < count; ++r) {
    const float* rows = src + static_cast<std::ptrdiff_t>(starts[r]) * columns;
    const float* w = weights[r];
    const std::ptrdiff_t length = lengths[r];
    float* out = dst + r * columns;
    const auto sum = [&](std::ptrdiff_t i, auto load) {
      auto acc = V::mul(load(rows + i), V::splat(w[0]));
      for (std::ptrdiff_t k = 1; k < length; ++k)
        acc = V::fmadd(load(rows + k * columns + i), V::splat(w[k]), acc);
      return acc;
    };
    forEachVector<V>(
        columns,
        [&](std::ptrdiff_t i) { V::store(out + i, sum(i, [](const float* p) { return V::load(p); })); },
        [&](std::ptrdiff_t i, typename V::Tail t) {
          V::store(out + i, t, sum(i, [t](const float* p) { return V::load(p, t); }));
        });
  }
}

template <class V>
void copyRows(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
              std::ptrdiff_t columns, std::ptrdiff_t rows) {
  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    const float* from = src + r * srcStride;
    float* to = dst + r * dstStride;
    forEachVector<V>(
        columns, [&](std::ptrdiff_t i) { V::store(to + i, V::load(from + i)); },
        [&](std::ptrdiff_t i, typename V::Tail t) { V::store(to + i, t, V::load(from + i, t)); });
  }
}

// dst[r][c] = sum over k of w[k][c] x[k][r][c], from +0, one fused
// multiply-add per tap in ascending k. Rows whose width divides a vector run
// as one long row, each tap's weights repeated to fill a vector (for up to
// kPatternTaps taps); wider rows keep the row of tap weights in a register
// per vector of columns while the rows go by.
constexpr std::ptrdiff_t kPatternTaps = 32;

template <class V>
void tapSums(const float* const* x, const float* w, std::ptrdiff_t taps, std::ptrdiff_t columns,
             std::ptrdiff_t rows, float* dst) {
  constexpr std::ptrdiff_t width = V::kFloats;
  if (columns < width && width % columns == 0 && taps <= kPatternTaps) {
    alignas(64) float pattern[kPatternTaps][width];
    for (std::ptrdiff_t k = 0; k < taps; ++k)
      for (std::ptrdiff_t i = 0; i < width; ++i) pattern[k][i] = w[k * columns + i % columns];
    const auto sum = [&](std::ptrdiff_t i, auto load) {
      auto acc = V::splat(0.0f);
      for (std::ptrdiff_t k = 0; k < taps; ++k) acc = V::fmadd(V::load(pattern[k]), load(x[k] + i), acc);
      return acc;
    };
    forEachVector<V>(
        rows * columns,
        [&](std::ptrdiff_t i) { V::store(dst + i, sum(i, [](const float* p) { return V::load(p); })); },
        [&](std::ptrdiff_t i, typename V::Tail t) {
          V::store(dst + i, t, sum(i, [t](const float* p) { return V::load(p, t); }));
        });
    return;
  }
  const auto sums = [&](std::ptrdiff_t c, auto load, auto store) {
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
      auto acc = V::splat(0.0f);
      for (std::ptrdiff_t k = 0; k < taps; ++k)
        acc = V::fmadd(load(w + k * columns + c), load(x[k] + r * columns + c), acc);
      store(dst + r * columns + c, acc);
    }
  };
  forEachVector<V>(
      columns,
      [&](std::ptrdiff_t c) {
        sums(
            c, [](const float* p) { return V::load(p); }, [](float* p, auto v) { V::store(p, v); });
      },
      [&](std::ptrdiff_t c, typename V::Tail t) {
        sums(
            c, [t](const float* p) { return V::load(p, t); }, [t](float* p, auto v) { V::store(p, t, v); });
      });
}

// ---------------------------------------------------------------- layer steps in one pass

// t = x with values above 0 replaced by 0; s = e^t; t = s + -1; s = x with
// values below 0 replaced by 0; y = s + t: the steps of the bulk kernels, on
// one vector at a time.
template <class V>
void elu(const float* src, float* dst, std::ptrdiff_t n) {
  const auto zero = V::splat(0.0f), minusOne = V::splat(-1.0f);
  map<V>(src, dst, n, [zero, minusOne](auto x) {
    const auto t = V::add(expOf<V>(V::select(V::gt(x, zero), zero, x)), minusOne);
    return V::add(V::select(V::lt(x, zero), zero, x), t);
  });
}

// t = x clamped to [-10, 10]; s = e^t; t = s + 1; y = s / t.
template <class V>
void sigmoid(const float* src, float* dst, std::ptrdiff_t n) {
  const auto lo = V::splat(-10.0f), hi = V::splat(10.0f), one = V::splat(1.0f);
  map<V>(src, dst, n, [lo, hi, one](auto x) {
    const auto s = expOf<V>(V::select(V::lt(x, lo), lo, V::select(V::gt(x, hi), hi, x)));
    return V::div(s, V::add(s, one));
  });
}

template <class V>
void sumsOfSquares(const float* src, std::ptrdiff_t columns, std::ptrdiff_t rows, double* sums) {
  if (columns == 1) {  // each row's sum is its one square
    constexpr std::ptrdiff_t h = V::kDoubles;
    std::ptrdiff_t i = 0;
    for (; i + h <= rows; i += h) {
      const auto x = V::widenLow(V::load(src + i, V::tail(h)));
      V::storeD(sums + i, V::mulD(x, x));
    }
    for (; i < rows; ++i) sums[i] = static_cast<double>(src[i]) * src[i];
    return;
  }
  for (std::ptrdiff_t i = 0; i < rows; ++i) sums[i] = sumOfSquares<V>(src + i * columns, columns);
}

// ((src * scale) * weights) + bias per row, each step rounded; a null scales
// or bias leaves its step out.
template <class V>
void scaleRows(const float* src, const float* scales, const float* weights, const float* bias, float* dst,
               std::ptrdiff_t columns, std::ptrdiff_t rows) {
  if (columns == 1) {  // across rows, with the one weight and bias in every lane
    const auto w = V::splat(weights[0]);
    const auto b = V::splat(bias != nullptr ? bias[0] : 0.0f);
    forEachVector<V>(
        rows,
        [&](std::ptrdiff_t i) {
          auto y = V::load(src + i);
          if (scales != nullptr) y = V::mul(y, V::load(scales + i));
          y = V::mul(y, w);
          V::store(dst + i, bias != nullptr ? V::add(y, b) : y);
        },
        [&](std::ptrdiff_t i, typename V::Tail t) {
          auto y = V::load(src + i, t);
          if (scales != nullptr) y = V::mul(y, V::load(scales + i, t));
          y = V::mul(y, w);
          V::store(dst + i, t, bias != nullptr ? V::add(y, b) : y);
        });
    return;
  }
  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    const float* x = src + r * columns;
    float* y = dst + r * columns;
    const auto scale = V::splat(scales != nullptr ? scales[r] : 1.0f);
    const auto step = [&](auto v, const float* w, const float* b, auto load) {
      if (scales != nullptr) v = V::mul(v, scale);
      v = V::mul(v, load(w));
      return b != nullptr ? V::add(v, load(b)) : v;
    };
    forEachVector<V>(
        columns,
        [&](std::ptrdiff_t i) {
          const auto load = [i](const float* p) { return V::load(p + i); };
          V::store(y + i, step(V::load(x + i), weights, bias, load));
        },
        [&](std::ptrdiff_t i, typename V::Tail t) {
          const auto load = [i, t](const float* p) { return V::load(p + i, t); };
          V::store(y + i, t, step(V::load(x + i, t), weights, bias, load));
        });
  }
}

// The table of one variant, from V's instantiations of the kernels above.
template <class V>
constexpr KernelTable makeKernelTable(Variant variant) {
  return KernelTable{variant,
                     set<V>,
                     setComplex<V>,
                     add<V>,
                     subtract<V>,
                     multiply<V>,
                     divide<V>,
                     constantAdd<V>,
                     constantMultiply<V>,
                     constantMultiplyAndAdd<V>,
                     multiplyAdd<V>,
                     matrixMultiplyAdd<V>,
                     thresholdBelow<V>,
                     thresholdAbove<V>,
                     clamp<V>,
                     exp<V>,
                     ln<V>,
                     cos<V>,
                     powConstant<V>,
                     sumOfSquares<V>,
                     dotProduct<V>,
                     dotProductDouble<V>,
                     widen<V>,
                     narrow<V>,
                     multiplyComplex<V>,
                     multiplyComplexConstant<V>,
                     magnitude<V>,
                     phase<V>,
                     polarToCartesian<V>,
                     matrixMultiplyAddSegments<V>,
                     addMatrixProducts<V>,
                     addRow<V>,
                     elu<V>,
                     sigmoid<V>,
                     sumsOfSquares<V>,
                     scaleRows<V>,
                     multiplyAddRows<V>,
                     weightedRowSums<V>,
                     copyRows<V>,
                     tapSums<V>,
                     polarRoundTrip<V>,
                     addAndConstantMultiplyAndAdd<V>};
}

}  // namespace orvan::platform::simd
