// The portable code path of the FFT: plain scalar C++ over the plan's tables.
// The vector paths fall back to it for transforms too short to fill their vectors.

#include "platform/FftCore.h"

namespace orvan::platform::fft {

namespace {

void radix4Pass(const float* xr, const float* xi, float* yr, float* yi, const Pass& pass) {
  const int s = pass.stride;
  const int quarter = s * pass.count;  // distance between the four inputs of a butterfly
  for (int p = 0; p < pass.count; ++p) {
    const float* w = pass.twiddles + 6 * p;
    for (int q = 0; q < s; ++q) {
      const int i = q + s * p;
      const float ar = xr[i], ai = xi[i];
      const float br = xr[i + quarter], bi = xi[i + quarter];
      const float cr = xr[i + 2 * quarter], ci = xi[i + 2 * quarter];
      const float dr = xr[i + 3 * quarter], di = xi[i + 3 * quarter];
      const float apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
      const float bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
      // (a - c) -/+ i (b - d) are outputs 1 and 3 before their twiddles.
      const float u1R = amcR + bmdI, u1I = amcI - bmdR;
      const float u2R = apcR - bpdR, u2I = apcI - bpdI;
      const float u3R = amcR - bmdI, u3I = amcI + bmdR;
      const int o = q + 4 * s * p;
      yr[o] = apcR + bpdR;
      yi[o] = apcI + bpdI;
      yr[o + s] = u1R * w[0] - u1I * w[1];
      yi[o + s] = u1R * w[1] + u1I * w[0];
      yr[o + 2 * s] = u2R * w[2] - u2I * w[3];
      yi[o + 2 * s] = u2R * w[3] + u2I * w[2];
      yr[o + 3 * s] = u3R * w[4] - u3I * w[5];
      yi[o + 3 * s] = u3R * w[5] + u3I * w[4];
    }
  }
}

// Only ever the last pass, so its one butterfly per run needs no twiddle.
void radix2Pass(const float* xr, const float* xi, float* yr, float* yi, const Pass& pass) {
  const int s = pass.stride;
  for (int q = 0; q < s; ++q) {
    const float ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
    yr[q] = ar + br;
    yi[q] = ai + bi;
    yr[q + s] = ar - br;
    yi[q + s] = ai - bi;
  }
}

// Runs every pass on the data in work buffer `from`; returns the buffer that
// holds the result.
int runPasses(const Tables& t, int from) {
  int current = from;
  for (int i = 0; i < t.numPasses; ++i) {
    const int next = 1 - current;
    const Pass& pass = t.passes[i];
    const float* xr = t.work[2 * current];
    const float* xi = t.work[2 * current + 1];
    if (pass.radix == 4) {
      radix4Pass(xr, xi, t.work[2 * next], t.work[2 * next + 1], pass);
    } else {
      radix2Pass(xr, xi, t.work[2 * next], t.work[2 * next + 1], pass);
    }
    current = next;
  }
  return current;
}

void deinterleave(const float* in, float* re, float* im, int n) {
  for (int i = 0; i < n; ++i) {
    re[i] = in[2 * i];
    im[i] = in[2 * i + 1];
  }
}

void interleave(const float* re, const float* im, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    out[2 * i] = re[i];
    out[2 * i + 1] = im[i];
  }
}

void complexForward(const Tables& t, const float* in, float* out) {
  deinterleave(in, t.work[0], t.work[1], t.points);
  const int result = runPasses(t, 0);
  interleave(t.work[2 * result], t.work[2 * result + 1], out, t.points);
}

// The forward transform with real and imaginary parts swapped on both sides.
void complexInverse(const Tables& t, const float* in, float* out) {
  deinterleave(in, t.work[1], t.work[0], t.points);
  const int result = runPasses(t, 0);
  interleave(t.work[2 * result + 1], t.work[2 * result], out, t.points);
}

void realForward(const Tables& t, const float* in, float* out) {
  const int m = t.points;
  deinterleave(in, t.work[0], t.work[1], m);
  const int result = runPasses(t, 0);
  const float* zr = t.work[2 * result];
  const float* zi = t.work[2 * result + 1];
  const float* twr = t.realForward;
  const float* twi = t.realForward + t.realTableStride;
  for (int k = 1; k <= m / 2; ++k) {
    const float ar = zr[k], ai = zi[k];
    const float br = zr[m - k], bi = -zi[m - k];
    const float fr = 0.5f * (ar + br), fi = 0.5f * (ai + bi);
    const float dr = ar - br, di = ai - bi;
    const float gr = dr * twr[k] - di * twi[k], gi = dr * twi[k] + di * twr[k];
    out[2 * k] = fr + gr;
    out[2 * k + 1] = fi + gi;
    out[2 * (m - k)] = fr - gr;
    out[2 * (m - k) + 1] = gi - fi;
  }
  out[0] = zr[0] + zi[0];
  out[1] = 0.0f;
  out[2 * m] = zr[0] - zi[0];
  out[2 * m + 1] = 0.0f;
}

// Builds Z from the half spectrum straight into buffer 0 with real and
// imaginary parts swapped, ready for the forward core.
void realInverse(const Tables& t, const float* in, float* out) {
  const int m = t.points;
  float* zr = t.work[1];
  float* zi = t.work[0];
  const float* twr = t.realInverse;
  const float* twi = t.realInverse + t.realTableStride;
  for (int k = 1; k <= m / 2; ++k) {
    const float ar = in[2 * k], ai = in[2 * k + 1];
    const float br = in[2 * (m - k)], bi = -in[2 * (m - k) + 1];
    const float fr = ar + br, fi = ai + bi;
    const float dr = ar - br, di = ai - bi;
    const float gr = dr * twr[k] - di * twi[k], gi = dr * twi[k] + di * twr[k];
    zr[k] = fr + gr;
    zi[k] = fi + gi;
    zr[m - k] = fr - gr;
    zi[m - k] = gi - fi;
  }
  zr[0] = in[0] + in[2 * m];
  zi[0] = in[0] - in[2 * m];
  const int result = runPasses(t, 0);
  interleave(t.work[2 * result + 1], t.work[2 * result], out, m);
}

}  // namespace

const Kernels& portableKernels() {
  static const Kernels kernels{complexForward, complexInverse, realForward, realInverse};
  return kernels;
}

}  // namespace orvan::platform::fft
