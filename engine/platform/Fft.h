#pragma once
// Our own power-of-two FFTs in single precision.
//
// Forward:  X[k] = sum_n x[n] e^(-2 pi i k n / N)
// Inverse:  x[n] = sum_k X[k] e^(+2 pi i k n / N)
// Neither direction scales, so a forward transform followed by the inverse
// returns the input times N.
//
// A real transform maps N samples to the N/2 + 1 bins 0 (DC) .. N/2 (Nyquist)
// as interleaved (re, im) pairs; the forward transform gives bins 0 and N/2 an
// imaginary part of exactly 0, and the inverse reads the bins as the lower half
// of a Hermitian spectrum, so it ignores the imaginary parts of those two bins.
// A complex transform maps N values to N bins in natural order.
//
// A plan is built once per size: it holds the twiddle factors and the scratch
// memory, so a transform allocates nothing. Transforms are out of place (in and
// out must not overlap; in is only read). The code path (portable, AVX2+FMA,
// AVX-512) follows platform::activeVariant() at every call; the vector paths
// fuse multiply and add and so differ from the portable one by rounding only.
// One thread at a time per plan; separate plans are independent.

#include <memory>

#include "platform/Kernels.h"

namespace orvan::platform {

namespace fft {
struct PlanData;
}

class RealFftPlan {
 public:
  // size: a power of two, 1 or more. Throws std::invalid_argument for any other
  // size and std::bad_alloc when the memory cannot be had.
  explicit RealFftPlan(int size);
  ~RealFftPlan();
  RealFftPlan(const RealFftPlan&) = delete;
  RealFftPlan& operator=(const RealFftPlan&) = delete;

  // size samples -> size / 2 + 1 bins.
  void forward(const float* in, cfloat* out);
  // size / 2 + 1 bins -> size samples.
  void inverse(const cfloat* in, float* out);

 private:
  std::unique_ptr<fft::PlanData> data;
};

class ComplexFftPlan {
 public:
  // size: a power of two, 1 or more. Throws std::invalid_argument for any other
  // size and std::bad_alloc when the memory cannot be had.
  explicit ComplexFftPlan(int size);
  ~ComplexFftPlan();
  ComplexFftPlan(const ComplexFftPlan&) = delete;
  ComplexFftPlan& operator=(const ComplexFftPlan&) = delete;

  void forward(const cfloat* in, cfloat* out);  // size values -> size bins
  void inverse(const cfloat* in, cfloat* out);  // size bins -> size values

 private:
  std::unique_ptr<fft::PlanData> data;
};

// True for 1, 2, 4, 8, ...
constexpr bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace orvan::platform
