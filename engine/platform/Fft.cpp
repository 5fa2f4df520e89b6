/*
 * Builds FFT plans and hands their tables to whichever kernel set activeVariant() names at each
 * call. A plan takes one aligned block sized by countFloats and then fills it in a fixed order:
 * pass twiddles, four work buffers, then real twiddles. The sizing and filling must use the same
 * rounding and order. A real plan of N samples runs a complex core of N/2 points, and a real plan
 * of size 1 holds no tables.
 */
#include "platform/Fft.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/FftCore.h"

namespace orvan::platform {

namespace fft {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Regions of the plan's one memory block start on 64-byte boundaries.
std::size_t roundUpToLine(std::size_t floats) { return (floats + 15) & ~std::size_t{15}; }

// e^(-2 pi i j / n) for 0 <= j < n, in double, rounded once to float.
void storeTwiddle(float* re, float* im, long long j, long long n) {
  // Reducing j modulo n keeps the angle below 2 pi before the cosine and sine are taken.
  const double angle = kTwoPi * static_cast<double>(j % n) / static_cast<double>(n);
  *re = static_cast<float>(std::cos(angle));
  *im = static_cast<float>(-std::sin(angle));
}

// Copying is deleted so that the destructor frees the block exactly once.
struct AlignedBlock {
  float* floats = nullptr;
  explicit AlignedBlock(std::size_t count)
      : floats(static_cast<float*>(allocateAligned(count * sizeof(float)))) {}
  ~AlignedBlock() { freeAligned(floats); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
};

// Radix-4 passes first, then one radix-2 pass when log2(points) is odd.
std::vector<Pass> choosePasses(int points) {
  std::vector<Pass> passes;
  int stride = 1;
  int remaining = points;
  // Example: 32 points give (radix 4, stride 1, count 8), (4, 4, 2), then (2, 16, 1). One point
  // gives no passes at all.
  while (remaining >= 4) {
    passes.push_back({4, stride, remaining / 4, nullptr, nullptr});
    stride *= 4;
    remaining /= 4;
  }
  if (remaining == 2) passes.push_back({2, stride, 1, nullptr, nullptr});
  return passes;
}

std::size_t twiddleFloats(const Pass& pass) {
  if (pass.radix != 4) return 0;
  // The compact table holds six floats per butterfly, rounded up to 16 floats.
  std::size_t floats = roundUpToLine(6 * static_cast<std::size_t>(pass.count));
  if (pass.stride < kLaneTwiddleLimit) {
    // Each of the six lane planes is rounded on its own, matching the layout fillTwiddles writes.
    // For example, stride 4 and count 2 give 16 + 6 * 16 floats.
    floats += 6 * roundUpToLine(static_cast<std::size_t>(pass.stride) * pass.count);
  }
  return floats;
}

// Fills the pass's twiddles from `cursor` on; returns the end of what it used.
float* fillTwiddles(Pass& pass, float* cursor) {
  if (pass.radix != 4) return cursor;
  const long long n = 4LL * pass.count;
  float* compact = cursor;
  // Butterfly p = 0 gets unit twiddles, since its angle is zero.
  for (int p = 0; p < pass.count; ++p) {
    for (int j = 1; j <= 3; ++j)
      storeTwiddle(compact + 6 * p + 2 * (j - 1), compact + 6 * p + 2 * j - 1, 1LL * j * p, n);
  }
  pass.twiddles = compact;
  cursor += roundUpToLine(6 * static_cast<std::size_t>(pass.count));
  if (pass.stride < kLaneTwiddleLimit) {
    const std::size_t run = static_cast<std::size_t>(pass.stride) * pass.count;
    const std::size_t plane = roundUpToLine(run);
    for (std::size_t t = 0; t < run; ++t) {
      // Element t belongs to butterfly t / stride, so with stride 4, lanes 0..3 repeat butterfly
      // 0's twiddles and lanes 4..7 repeat butterfly 1's.
      const float* w = compact + 6 * (t / pass.stride);
      for (int component = 0; component < 6; ++component) cursor[component * plane + t] = w[component];
    }
    pass.laneTwiddles = cursor;
    cursor += 6 * plane;
  }
  return cursor;
}

}  // namespace

// A plan's tables and the memory they live in.
struct PlanData {
  // Members initialise in declaration order, and countFloats reads passes. For that reason passes
  // must stay declared before memory.
  PlanData(int points, bool real) : passes(choosePasses(points)), memory(countFloats(points, real)) {
    float* cursor = memory.floats;
    for (Pass& pass : passes) cursor = fillTwiddles(pass, cursor);
    for (float*& buffer : tables.work) {
      buffer = cursor;
      cursor += roundUpToLine(points);
    }
    if (real) cursor = fillRealTwiddles(points, cursor);
    tables.points = points;
    tables.numPasses = static_cast<int>(passes.size());
    // The pointer into passes stays valid because the vector is never resized after this point.
    tables.passes = passes.data();
  }

  std::vector<Pass> passes;
  AlignedBlock memory;
  Tables tables;

 private:
  std::size_t countFloats(int points, bool real) const {
    std::size_t floats = 4 * roundUpToLine(points);
    for (const Pass& pass : passes) floats += twiddleFloats(pass);
    // Two tables (forward and inverse), each an re array and an im array of M/2 + 1 floats.
    if (real) floats += 4 * roundUpToLine(static_cast<std::size_t>(points) / 2 + 1);
    return floats;
  }

  float* fillRealTwiddles(int points, float* cursor) {
    const int count = points / 2 + 1;
    // n is the real length N = 2M, so the angle is 2 pi k / N.
    const long long n = 2LL * points;
    const std::size_t stride = roundUpToLine(count);
    float* forward = cursor;
    float* inverse = cursor + 2 * stride;
    for (int k = 0; k < count; ++k) {
      const double angle = kTwoPi * k / static_cast<double>(n);
      const double cosine = std::cos(angle), sine = std::sin(angle);
      forward[k] = static_cast<float>(-0.5 * sine);  // -i/2 (cos - i sin)
      forward[stride + k] = static_cast<float>(-0.5 * cosine);
      inverse[k] = static_cast<float>(-sine);  // i (cos + i sin)
      inverse[stride + k] = static_cast<float>(cosine);
    }
    tables.realForward = forward;
    tables.realInverse = inverse;
    tables.realTableStride = static_cast<int>(stride);
    return cursor + 4 * stride;
  }
};

}  // namespace fft

namespace {

// Consulted at every transform, so forceVariant also redirects plans that were built earlier.
const fft::Kernels& activeKernels() {
  switch (activeVariant()) {
    case Variant::avx512:
      return fft::avx512Kernels();
    case Variant::avx2:
      return fft::avx2Kernels();
    case Variant::portable:
      break;
  }
  return fft::portableKernels();
}

// Rejects 0, negative sizes and non-powers of two, naming the size in the message.
int checkedSize(int size) {
  if (!isPowerOfTwo(size)) {
    throw std::invalid_argument("FFT length " + std::to_string(size) + " is not a power of two");
  }
  return size;
}

const float* floats(const cfloat* p) { return reinterpret_cast<const float*>(p); }
float* floats(cfloat* p) { return reinterpret_cast<float*>(p); }

}  // namespace

RealFftPlan::RealFftPlan(int size) {
  // Size 1 leaves data null. Size 2 builds a one-point core with no passes, which gives samples
  // (3, 1) the bins 4 and 2.
  if (checkedSize(size) >= 2) data = std::make_unique<fft::PlanData>(size / 2, true);
}

RealFftPlan::~RealFftPlan() = default;

void RealFftPlan::forward(const float* in, cfloat* out) {
  if (!data) {  // one sample: its own spectrum
    out[0] = cfloat(in[0], 0.0f);
    return;
  }
  // The kernels see out as interleaved (re, im) floats and write size / 2 + 1 pairs.
  activeKernels().realForward(data->tables, in, floats(out));
}

void RealFftPlan::inverse(const cfloat* in, float* out) {
  if (!data) {
    // With one point and no scaling, the sample is just the bin's real part.
    out[0] = in[0].real();
    return;
  }
  activeKernels().realInverse(data->tables, floats(in), out);
}

// checkedSize runs inside the initializer, so an invalid size throws before any memory is
// allocated.
ComplexFftPlan::ComplexFftPlan(int size) : data(std::make_unique<fft::PlanData>(checkedSize(size), false)) {}

ComplexFftPlan::~ComplexFftPlan() = default;

void ComplexFftPlan::forward(const cfloat* in, cfloat* out) {
  activeKernels().complexForward(data->tables, floats(in), floats(out));
}

void ComplexFftPlan::inverse(const cfloat* in, cfloat* out) {
  activeKernels().complexInverse(data->tables, floats(in), floats(out));
}

}  // namespace orvan::platform
