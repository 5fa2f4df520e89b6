#pragma once
// The vector code path of the FFT, written once over a vector type V and
// compiled by each variant's translation unit with its own instruction set
// (avx2/FftAvx2.cpp, avx512/FftAvx512.cpp). Include it only from there:
// everything here has internal linkage, so the copies never meet in the linker.
//
// V derives from Lanes (SimdLanes.h), whose operations serve here for
// W = V::kFloats floats per register, and adds:
//   reverse (lane order W-1 .. 0)
//   loadPairs(p, re, im): re[i] = p[2i], im[i] = p[2i+1]
//   storePairs(p, re, im): the inverse
//   transposeBlocks(y0, y1, y2, y3): reorders the 128-bit blocks so that the
//   four registers, one after another, hold block 0 of y0, y1, y2 and y3,
//   then block 1 of each, and so on
//
// Transforms shorter than kMinVectorPoints complex points go to the portable
// path, so every pass below can assume whole vectors: the first pass has at
// least 16 butterflies, the second at least 16 elements, and the wide passes a
// stride of at least 16.

#include "platform/FftCore.h"

namespace orvan::platform::fft {
namespace {

constexpr int kMinVectorPoints = 64;

template <typename V>
struct Complex {
  typename V::F re, im;
};

// x times the twiddle (wr, wi).
template <typename V>
inline Complex<V> twiddle(Complex<V> x, typename V::F wr, typename V::F wi) {
  return {V::fmsub(x.re, wr, V::mul(x.im, wi)), V::fmadd(x.re, wi, V::mul(x.im, wr))};
}

template <typename V>
inline Complex<V> add(Complex<V> a, Complex<V> b) {
  return {V::add(a.re, b.re), V::add(a.im, b.im)};
}

template <typename V>
inline Complex<V> sub(Complex<V> a, Complex<V> b) {
  return {V::sub(a.re, b.re), V::sub(a.im, b.im)};
}

// The four outputs of a radix-4 butterfly before their twiddles.
template <typename V>
inline void butterfly4(Complex<V> a, Complex<V> b, Complex<V> c, Complex<V> d, Complex<V> y[4]) {
  const Complex<V> apc = add<V>(a, c), amc = sub<V>(a, c);
  const Complex<V> bpd = add<V>(b, d), bmd = sub<V>(b, d);
  y[0] = add<V>(apc, bpd);
  y[1] = {V::add(amc.re, bmd.im), V::sub(amc.im, bmd.re)};  // (a - c) - i (b - d)
  y[2] = sub<V>(apc, bpd);
  y[3] = {V::sub(amc.re, bmd.im), V::add(amc.im, bmd.re)};  // (a - c) + i (b - d)
}

// p[16g + 4j + q] = yj[4g + q]: block g of each register, then block g + 1.
template <typename V>
inline void storeQuads(float* p, typename V::F y0, typename V::F y1, typename V::F y2, typename V::F y3) {
  V::transposeBlocks(y0, y1, y2, y3);
  V::store(p, y0);
  V::store(p + V::kFloats, y1);
  V::store(p + 2 * V::kFloats, y2);
  V::store(p + 3 * V::kFloats, y3);
}

// p[4i + j] = yj[i]: 4x4 transposes inside the 128-bit blocks, then storeQuads.
template <typename V>
inline void storeTransposed(float* p, typename V::F y0, typename V::F y1, typename V::F y2,
                            typename V::F y3) {
  V::transpose4(y0, y1, y2, y3);
  storeQuads<V>(p, y0, y1, y2, y3);
}

// Split input (re, im arrays) or interleaved pairs; `swap` exchanges real and
// imaginary parts, which turns the forward core into the inverse.
struct Source {
  const float* re;
  const float* im;
  const float* pairs;
  bool swap;
};

template <typename V>
inline Complex<V> loadFrom(const Source& src, int index) {
  if (src.pairs == nullptr) return {V::load(src.re + index), V::load(src.im + index)};
  Complex<V> x;
  V::loadPairs(src.pairs + 2 * index, x.re, x.im);
  if (src.swap) return {x.im, x.re};
  return x;
}

// Split output or interleaved pairs, as Source.
struct Sink {
  float* re;
  float* im;
  float* pairs;
  bool swap;
};

template <typename V>
inline void storeTo(const Sink& dst, int index, Complex<V> y) {
  if (dst.pairs == nullptr) {
    V::store(dst.re + index, y.re);
    V::store(dst.im + index, y.im);
  } else if (dst.swap) {
    V::storePairs(dst.pairs + 2 * index, y.im, y.re);
  } else {
    V::storePairs(dst.pairs + 2 * index, y.re, y.im);
  }
}

// Stride 1: the butterflies p .. p+W-1 side by side; their outputs 4p + j are
// interleaved back with a transpose.
template <typename V>
void firstPass(const Pass& pass, const Source& src, float* yr, float* yi) {
  const int m = pass.count;
  const float* w = pass.laneTwiddles;
  const int plane = (m + 15) & ~15;
  for (int p = 0; p < m; p += V::kFloats) {
    Complex<V> y[4];
    butterfly4<V>(loadFrom<V>(src, p), loadFrom<V>(src, p + m), loadFrom<V>(src, p + 2 * m),
                  loadFrom<V>(src, p + 3 * m), y);
    for (int j = 1; j < 4; ++j) {
      y[j] = twiddle<V>(y[j], V::load(w + (2 * j - 2) * plane + p), V::load(w + (2 * j - 1) * plane + p));
    }
    storeTransposed<V>(yr + 4 * p, y[0].re, y[1].re, y[2].re, y[3].re);
    storeTransposed<V>(yi + 4 * p, y[0].im, y[1].im, y[2].im, y[3].im);
  }
}

// Stride 4: element t = q + 4p covers four q of each butterfly; outputs
// 16p + 4j + q come back in groups of four.
template <typename V>
void secondPass(const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) {
  const int run = 4 * pass.count;
  const float* w = pass.laneTwiddles;
  const int plane = (run + 15) & ~15;
  for (int t = 0; t < run; t += V::kFloats) {
    Complex<V> x[4];
    for (int k = 0; k < 4; ++k) x[k] = {V::load(xr + t + k * run), V::load(xi + t + k * run)};
    Complex<V> y[4];
    butterfly4<V>(x[0], x[1], x[2], x[3], y);
    for (int j = 1; j < 4; ++j) {
      y[j] = twiddle<V>(y[j], V::load(w + (2 * j - 2) * plane + t), V::load(w + (2 * j - 1) * plane + t));
    }
    storeQuads<V>(yr + 4 * t, y[0].re, y[1].re, y[2].re, y[3].re);
    storeQuads<V>(yi + 4 * t, y[0].im, y[1].im, y[2].im, y[3].im);
  }
}

// Stride of at least one vector: each butterfly's twiddles are broadcast over
// its run of s elements. Butterfly 0 has unit twiddles and skips them.
template <typename V>
void widePass(const Pass& pass, const float* xr, const float* xi, const Sink& dst) {
  const int s = pass.stride;
  const int quarter = s * pass.count;
  for (int p = 0; p < pass.count; ++p) {
    const float* w = pass.twiddles + 6 * p;
    const typename V::F w1r = V::splat(w[0]), w1i = V::splat(w[1]);
    const typename V::F w2r = V::splat(w[2]), w2i = V::splat(w[3]);
    const typename V::F w3r = V::splat(w[4]), w3i = V::splat(w[5]);
    for (int q = 0; q < s; q += V::kFloats) {
      const int i = q + s * p;
      Complex<V> x[4];
      for (int k = 0; k < 4; ++k) x[k] = {V::load(xr + i + k * quarter), V::load(xi + i + k * quarter)};
      Complex<V> y[4];
      butterfly4<V>(x[0], x[1], x[2], x[3], y);
      if (p != 0) {
        y[1] = twiddle<V>(y[1], w1r, w1i);
        y[2] = twiddle<V>(y[2], w2r, w2i);
        y[3] = twiddle<V>(y[3], w3r, w3i);
      }
      const int o = q + 4 * s * p;
      for (int j = 0; j < 4; ++j) storeTo<V>(dst, o + j * s, y[j]);
    }
  }
}

// The radix-2 last pass of an odd power of two.
template <typename V>
void radix2Pass(const Pass& pass, const float* xr, const float* xi, const Sink& dst) {
  const int s = pass.stride;
  for (int q = 0; q < s; q += V::kFloats) {
    const Complex<V> a{V::load(xr + q), V::load(xi + q)};
    const Complex<V> b{V::load(xr + q + s), V::load(xi + q + s)};
    storeTo<V>(dst, q, add<V>(a, b));
    storeTo<V>(dst, q + s, sub<V>(a, b));
  }
}

// Runs the whole core from `src` to `dst`, ping-ponging through the work
// buffers starting with buffer `firstBuffer`. When dst is split, the result
// is written to the work buffer whose index is returned through `resultBuffer`.
template <typename V>
void runCore(const Tables& t, const Source& src, const Sink& dst, int firstBuffer, int* resultBuffer) {
  int current = firstBuffer;
  for (int i = 0; i < t.numPasses; ++i) {
    const Pass& pass = t.passes[i];
    const bool last = i + 1 == t.numPasses;
    float* yr = t.work[2 * current];
    float* yi = t.work[2 * current + 1];
    const Sink out = last && dst.pairs != nullptr ? dst : Sink{yr, yi, nullptr, false};
    if (i == 0) {
      firstPass<V>(pass, src, yr, yi);
    } else {
      const float* xr = t.work[2 * (1 - current)];
      const float* xi = t.work[2 * (1 - current) + 1];
      if (pass.radix == 2) {
        radix2Pass<V>(pass, xr, xi, out);
      } else if (pass.stride < kLaneTwiddleLimit) {
        secondPass<V>(pass, xr, xi, yr, yi);
      } else {
        widePass<V>(pass, xr, xi, out);
      }
    }
    if (last && resultBuffer != nullptr) *resultBuffer = current;
    current = 1 - current;
  }
}

template <typename V>
void complexForward(const Tables& t, const float* in, float* out) {
  if (t.points < kMinVectorPoints) return portableKernels().complexForward(t, in, out);
  runCore<V>(t, Source{nullptr, nullptr, in, false}, Sink{nullptr, nullptr, out, false}, 0, nullptr);
}

template <typename V>
void complexInverse(const Tables& t, const float* in, float* out) {
  if (t.points < kMinVectorPoints) return portableKernels().complexInverse(t, in, out);
  runCore<V>(t, Source{nullptr, nullptr, in, true}, Sink{nullptr, nullptr, out, true}, 0, nullptr);
}

// Pairs bins k and M - k for k in [k0, k0 + W): A = v[k], B = conj(v[M - k])
// and returns F = scale (A + B), G = tw[k] (A - B).
template <typename V>
inline void splitPair(Complex<V> a, Complex<V> mirrored, const float* twr, const float* twi, int k0,
                      typename V::F scale, Complex<V>& f, Complex<V>& g) {
  const Complex<V> b{V::reverse(mirrored.re), V::neg(V::reverse(mirrored.im))};
  f = {V::mul(scale, V::add(a.re, b.re)), V::mul(scale, V::add(a.im, b.im))};
  g = twiddle<V>(sub<V>(a, b), V::load(twr + k0), V::load(twi + k0));
}

template <typename V>
void realForward(const Tables& t, const float* in, float* out) {
  const int m = t.points;
  if (m < kMinVectorPoints) return portableKernels().realForward(t, in, out);
  int result = 0;
  runCore<V>(t, Source{nullptr, nullptr, in, false}, Sink{nullptr, nullptr, nullptr, false}, 0, &result);
  const float* zr = t.work[2 * result];
  const float* zi = t.work[2 * result + 1];
  const float* twr = t.realForward;
  const float* twi = t.realForward + t.realTableStride;
  const typename V::F half = V::splat(0.5f);
  for (int k0 = 1; k0 <= m / 2; k0 += V::kFloats) {
    const int mirror = m - k0 - (V::kFloats - 1);  // lowest index of M - k
    Complex<V> f, g;
    splitPair<V>({V::load(zr + k0), V::load(zi + k0)}, {V::load(zr + mirror), V::load(zi + mirror)}, twr, twi,
                 k0, half, f, g);
    V::storePairs(out + 2 * k0, V::add(f.re, g.re), V::add(f.im, g.im));
    // X[M - k] = conj(F - G), written in ascending order.
    V::storePairs(out + 2 * mirror, V::reverse(V::sub(f.re, g.re)), V::reverse(V::sub(g.im, f.im)));
  }
  out[0] = zr[0] + zi[0];
  out[1] = 0.0f;
  out[2 * m] = zr[0] - zi[0];
  out[2 * m + 1] = 0.0f;
}

template <typename V>
void realInverse(const Tables& t, const float* in, float* out) {
  const int m = t.points;
  if (m < kMinVectorPoints) return portableKernels().realInverse(t, in, out);
  // Z goes to buffer 0 with real and imaginary parts swapped for the core.
  float* zr = t.work[1];
  float* zi = t.work[0];
  const float* twr = t.realInverse;
  const float* twi = t.realInverse + t.realTableStride;
  const typename V::F one = V::splat(1.0f);
  for (int k0 = 1; k0 <= m / 2; k0 += V::kFloats) {
    const int mirror = m - k0 - (V::kFloats - 1);
    Complex<V> a, mirrored;
    V::loadPairs(in + 2 * k0, a.re, a.im);
    V::loadPairs(in + 2 * mirror, mirrored.re, mirrored.im);
    Complex<V> f, g;
    splitPair<V>(a, mirrored, twr, twi, k0, one, f, g);
    V::store(zr + k0, V::add(f.re, g.re));
    V::store(zi + k0, V::add(f.im, g.im));
    V::store(zr + mirror, V::reverse(V::sub(f.re, g.re)));
    V::store(zi + mirror, V::reverse(V::sub(g.im, f.im)));
  }
  zr[0] = in[0] + in[2 * m];
  zi[0] = in[0] - in[2 * m];
  runCore<V>(t, Source{t.work[0], t.work[1], nullptr, false}, Sink{nullptr, nullptr, out, true}, 1, nullptr);
}

template <typename V>
const Kernels& vectorKernels() {
  static const Kernels kernels{complexForward<V>, complexInverse<V>, realForward<V>, realInverse<V>};
  return kernels;
}

}  // namespace
}  // namespace orvan::platform::fft
