#pragma once
// The vector kernels, written once over an instruction set's traits V and
// compiled once per variant (avx2/, avx512/) with that variant's flags. Include
// this only from those translation units, and give V internal linkage there:
// every function here is a template on V, so each variant gets its own private
// copy and none can leak into baseline code.
//
// V provides, for its width of kFloats float lanes and kDoubles = kFloats / 2
// double lanes:
//   F, D, I     float, double and int32 vectors
//   M           a float lane mask (result of comparisons); Tail, TailD the masks
//               of the first k float or double lanes, made by tail(k), tailD(k)
//               for 0 < k < kFloats (kDoubles); masked loads read no memory and
//               give 0 in the other lanes, masked stores leave them alone
//   load, store (optionally masked), loadD, storeD, splat, splatPair(re, im),
//   splatI, splatD, zeroD
//   add, sub, mul, div, fmadd(a, b, c) = a*b + c, fnmadd(a, b, c) = c - a*b,
//   fmaddsub(a, b, c) = a*b - c in even lanes, a*b + c in odd lanes
//   min, max        with x86 NaN rules: the second operand when either is NaN
//   lt, gt (ordered), select(m, ifTrue, ifFalse), andM
//   roundToNearest, toInt (of whole values), toFloat, asInt, asFloat, addI, subI,
//   andI, shiftLeft23, shiftRight1 and shiftRight23 (arithmetic), eqI, gtI, selectI
//   swapPairs ([a, b] -> [b, a] per pair), dupEven, dupOdd
//   sum (horizontal float sum), sumD
//   widenLow, widenHigh (first and second half of an F as D), narrow(lo, hi)
//   addD, mulD, fmaddD, sqrtD, zeroWhereNaN, eqD and selectD (with the double
//   lane mask type that eqD returns), pairSums(x, y)
//   (x0+x1, y0+y1, x2+x3, y2+y3 per 128-bit lane) and restoreMagnitudeOrder,
//   which undoes the lane order that pairSums and narrow leave behind.

#include <cstddef>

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
void addConstant(const float* src, float c, float* dst, std::ptrdiff_t n) {
  const auto cv = V::splat(c);
  map<V>(src, dst, n, [cv](auto x) { return V::add(x, cv); });
}

template <class V>
void multiplyConstant(const float* src, float c, float* dst, std::ptrdiff_t n) {
  const auto cv = V::splat(c);
  map<V>(src, dst, n, [cv](auto x) { return V::mul(x, cv); });
}

template <class V>
void multiplyAddConstant(const float* src, float c, float* dst, std::ptrdiff_t n) {
  const auto cv = V::splat(c);
  map<V>(src, dst, dst, n, [cv](auto x, auto d) { return V::fmadd(x, cv, d); });
}

template <class V>
void multiplyAdd(const float* a, const float* b, float* dst, std::ptrdiff_t n) {
  mapAccumulate<V>(a, b, dst, n, [](auto x, auto y, auto d) { return V::fmadd(x, y, d); });
}

// R rows of dst (at most 4) over the columns [c, c + NV vectors), the last
// vector cut to tail when Masked: the sums stay in registers while j runs
// through the rows of w, each term one fused multiply-add, as
// multiplyAddConstant adds it.
template <class V, int R, int NV, bool Masked>
inline void matrixBlock(const float* x, std::ptrdiff_t xStride, const float* w, std::ptrdiff_t rows,
                        std::ptrdiff_t columns, float* dst, std::ptrdiff_t dstStride, std::ptrdiff_t c,
                        typename V::Tail tail) {
  constexpr std::ptrdiff_t k = V::kFloats;
  const auto load = [&](const float* p, int v) {
    if constexpr (Masked) {
      if (v == NV - 1) return V::load(p + v * k, tail);
    }
    return V::load(p + v * k);
  };
  typename V::F acc[R][NV];
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < NV; ++v) acc[r][v] = load(dst + r * dstStride + c, v);
  for (std::ptrdiff_t j = 0; j < rows; ++j) {
    typename V::F wj[NV];
    for (int v = 0; v < NV; ++v) wj[v] = load(w + j * columns + c, v);
    for (int r = 0; r < R; ++r) {
      const auto xr = V::splat(x[r * xStride + j]);
      for (int v = 0; v < NV; ++v) acc[r][v] = V::fmadd(wj[v], xr, acc[r][v]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int v = 0; v < NV; ++v) {
      float* p = dst + r * dstStride + c + v * k;
      if constexpr (Masked) {
        if (v == NV - 1) {
          V::store(p, tail, acc[r][v]);
          continue;
        }
      }
      V::store(p, acc[r][v]);
    }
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
                     addConstant<V>,
                     multiplyConstant<V>,
                     multiplyAddConstant<V>,
                     multiplyAdd<V>,
                     matrixMultiplyAdd<V>,
                     thresholdBelow<V>,
                     thresholdAbove<V>,
                     clamp<V>,
                     exp<V>,
                     ln<V>,
                     sumOfSquares<V>,
                     dotProduct<V>,
                     dotProductDouble<V>,
                     widen<V>,
                     narrow<V>,
                     multiplyComplex<V>,
                     multiplyComplexConstant<V>,
                     magnitude<V>};
}

}  // namespace orvan::platform::simd
