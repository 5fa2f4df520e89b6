#pragma once
// Inside the FFT: the tables a transform reads and the entry points of each
// code path. Not part of the platform interface (see Fft.h).
//
// The core is a Stockham autosort FFT of M = 2^L complex points on split data
// (separate real and imaginary arrays). Pass i views its input as
// x[q + s (p + k m)] and writes y[q + s (r p + j)], with radix r (4, or 2 for
// the last pass when L is odd), stride s = 4^i, butterflies per run m = M / (s r),
// q < s, p < m and k, j < r. Butterfly p of a radix-4 pass multiplies its
// outputs j = 1, 2, 3 by w^(j p), w = e^(-2 pi i / (r m)); the last pass has
// m = 1 and needs no twiddles. The passes ping-pong between two work buffers,
// and the result comes out in natural order with no bit reversal.
//
// The inverse transform is the forward one with real and imaginary parts
// swapped on the way in and on the way out, so one set of twiddles serves both.
//
// A real transform of N points runs the core on M = N/2 points: sample pairs
// (x[2n], x[2n+1]) are read as z[n] = x[2n] + i x[2n+1], and a final sweep over
// the bin pairs (k, M - k) separates the spectra of the even and odd samples
// and joins them (see the real twiddles below).
//
// Plain structs and raw pointers only: the variant translation units are
// compiled for other instruction sets, and any shared inline function or
// template they instantiated could be merged by the linker into the portable
// path.

namespace orvan::platform::fft {

// Passes whose stride is below this hold their twiddles once per element
// (t = q + s p), so a vector can load the twiddles of eight or sixteen
// butterflies at once; wider passes broadcast one twiddle over a run.
constexpr int kLaneTwiddleLimit = 16;

struct Pass {
  int radix;   // 4, or 2 (last pass of an odd power of two only)
  int stride;  // s
  int count;   // m
  // Radix 4: per butterfly p the six floats w^p, w^2p, w^3p as (re, im).
  const float* twiddles;
  // Radix 4 with stride < kLaneTwiddleLimit: six arrays of s * m floats each,
  // element t = q + s p holding re w^p, im w^p, re w^2p, im w^2p, re w^3p, im w^3p.
  const float* laneTwiddles;
};

// Everything one plan needs. All arrays are 64-byte aligned.
struct Tables {
  int points = 0;  // M: points of the complex core
  int numPasses = 0;
  const Pass* passes = nullptr;
  float* work[4] = {};  // re and im of buffer 0, re and im of buffer 1; M floats each
  // Real transforms (N = 2M): for k = 0 .. M/2, two arrays (re, then im) of
  // M/2 + 1 floats each.
  //   forward: X[k] = F + G, X[M-k] = conj(F - G) with A = Z[k], B = conj(Z[M-k]),
  //            F = (A + B) / 2, G = realForward[k] (A - B), realForward[k] = -i/2 e^(-2 pi i k / N)
  //   inverse: Z[k] = F + G, Z[M-k] = conj(F - G) with A = X[k], B = conj(X[M-k]),
  //            F = A + B, G = realInverse[k] (A - B), realInverse[k] = i e^(+2 pi i k / N)
  const float* realForward = nullptr;
  const float* realInverse = nullptr;
  int realTableStride = 0;  // floats from the re array to the im array
};

// One code path. Complex data is interleaved (re, im) floats; in and out never overlap.
struct Kernels {
  void (*complexForward)(const Tables& tables, const float* in, float* out);
  void (*complexInverse)(const Tables& tables, const float* in, float* out);
  // N = 2M real samples -> M + 1 bins.
  void (*realForward)(const Tables& tables, const float* in, float* out);
  // M + 1 bins -> N = 2M real samples.
  void (*realInverse)(const Tables& tables, const float* in, float* out);
};

const Kernels& portableKernels();
const Kernels& avx2Kernels();
const Kernels& avx512Kernels();

}  // namespace orvan::platform::fft
