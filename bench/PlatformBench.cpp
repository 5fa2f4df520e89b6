// The platform kernels on every variant this CPU runs, at n = 64, 1024 and
// 65536 elements. Names read kernel/variant/n; bytes per second count every
// byte a call reads and writes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/Dispatch.h"
#include "platform/Kernels.h"

namespace orvan::platform {
namespace {

// 64-byte aligned arrays, as signals and tensors hand them over, with values
// that keep every kernel in its ordinary range (positive, no NaN, no
// subnormal).
class Buffers {
 public:
  // Each float array holds 2n floats, so the cfloat views over the same memory have room for n
  // complex elements; the double arrays hold n.
  explicit Buffers(int n) {
    for (int i = 0; i < 3; ++i) {
      floats[i] = static_cast<float*>(allocateAligned(sizeof(float) * 2 * std::size_t(n)));
      doubles[i] = static_cast<double*>(allocateAligned(sizeof(double) * std::size_t(n)));
      // (j*7 + i) % 64 lies in 0..63, so values run from 0.5 to 0.5 + 63/32 = 2.46875. For
      // example, j = 9 and i = 1 give 64 % 64 = 0, so 0.5. Because every value is positive, ln and
      // powConstant stay finite, and i shifts the pattern between the three arrays.
      for (int j = 0; j < 2 * n; ++j) floats[i][j] = 0.5f + float((j * 7 + i) % 64) / 32.0f;
      // Each double copies the float at the same index of the same array, so the double and float
      // benches see equal values.
      for (int j = 0; j < n; ++j) doubles[i][j] = floats[i][j];
    }
  }
  // Frees all six arrays that the constructor allocated.
  ~Buffers() {
    for (int i = 0; i < 3; ++i) {
      freeAligned(floats[i]);
      freeAligned(doubles[i]);
    }
  }
  // A copy would free the same six arrays a second time, so copying is deleted.
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;

  float* a() { return floats[0]; }
  float* b() { return floats[1]; }
  float* dst() { return floats[2]; }
  // The complex views alias the float arrays: ca() and a() are the same bytes.
  cfloat* ca() { return reinterpret_cast<cfloat*>(floats[0]); }
  cfloat* cb() { return reinterpret_cast<cfloat*>(floats[1]); }
  cfloat* cdst() { return reinterpret_cast<cfloat*>(floats[2]); }
  double* da() { return doubles[0]; }
  double* db() { return doubles[1]; }
  double* ddst() { return doubles[2]; }

 private:
  float* floats[3];
  double* doubles[3];
};

struct KernelBench {
  const char* name;
  // Multiplied by n and the iteration count in runKernel to give bytes per second. A kernel that
  // updates dst counts dst twice, once read and once written.
  std::int64_t bytesPerElement;  // read and written
  void (*run)(Buffers& x, int n);
};

constexpr std::int64_t F = sizeof(float), D = sizeof(double), C = sizeof(cfloat);

// Each lambda makes one kernel call over n elements. multiplyAdd counts 4F because it reads a
// twice (once as each input) and both reads and writes dst.
const KernelBench kBenches[] = {
    {"set", F, [](Buffers& x, int n) { set(1.5f, x.dst(), n); }},
    {"add", 3 * F, [](Buffers& x, int n) { add(x.a(), x.b(), x.dst(), n); }},
    {"subtract", 3 * F, [](Buffers& x, int n) { subtract(x.a(), x.b(), x.dst(), n); }},
    {"multiply", 3 * F, [](Buffers& x, int n) { multiply(x.a(), x.b(), x.dst(), n); }},
    {"divide", 3 * F, [](Buffers& x, int n) { divide(x.a(), x.b(), x.dst(), n); }},
    {"constantAdd", 2 * F, [](Buffers& x, int n) { constantAdd(x.a(), 0.25f, x.dst(), n); }},
    {"constantMultiply", 2 * F, [](Buffers& x, int n) { constantMultiply(x.a(), 0.25f, x.dst(), n); }},
    // dst + src * c grows dst slowly; the values stay far from overflow.
    {"constantMultiplyAndAdd", 3 * F,
     [](Buffers& x, int n) { constantMultiplyAndAdd(x.a(), 1e-7f, x.dst(), n); }},
    {"multiplyAdd", 4 * F, [](Buffers& x, int n) { multiplyAdd(x.a(), x.a(), x.dst(), n); }},
    {"thresholdBelow", 2 * F, [](Buffers& x, int n) { thresholdBelow(x.a(), x.dst(), 1.0f, 1.0f, n); }},
    {"thresholdAbove", 2 * F, [](Buffers& x, int n) { thresholdAbove(x.a(), x.dst(), 1.0f, 1.0f, n); }},
    {"clamp", 2 * F, [](Buffers& x, int n) { clamp(x.a(), x.dst(), 0.75f, 2.0f, n); }},
    {"exp", 2 * F, [](Buffers& x, int n) { exp(x.a(), x.dst(), n); }},
    {"ln", 2 * F, [](Buffers& x, int n) { ln(x.a(), x.dst(), n); }},
    {"cos", 2 * F, [](Buffers& x, int n) { cos(x.a(), x.dst(), n); }},
    {"powConstant", 2 * F, [](Buffers& x, int n) { powConstant(x.a(), -0.37f, x.dst(), n); }},
    {"normL2", F,
     [](Buffers& x, int n) {
       // The kernel writes only r, so DoNotOptimize keeps the call from being dropped.
       float r;
       normL2(x.a(), n, &r);
       benchmark::DoNotOptimize(r);
     }},
    {"dotProduct", 2 * F,
     [](Buffers& x, int n) {
       float r;
       dotProduct(x.a(), x.b(), n, &r);
       benchmark::DoNotOptimize(r);
     }},
    {"dotProductDouble", 2 * D,
     [](Buffers& x, int n) {
       double r;
       dotProduct(x.da(), x.db(), n, &r);
       benchmark::DoNotOptimize(r);
     }},
    {"convertToDouble", F + D, [](Buffers& x, int n) { convert(x.a(), x.ddst(), n); }},
    {"convertToFloat", D + F, [](Buffers& x, int n) { convert(x.da(), x.dst(), n); }},
    {"setComplex", C, [](Buffers& x, int n) { set(cfloat(1, 2), x.cdst(), n); }},
    {"addComplex", 3 * C, [](Buffers& x, int n) { add(x.ca(), x.cb(), x.cdst(), n); }},
    {"subtractComplex", 3 * C, [](Buffers& x, int n) { subtract(x.ca(), x.cb(), x.cdst(), n); }},
    {"multiplyComplex", 3 * C, [](Buffers& x, int n) { multiply(x.ca(), x.cb(), x.cdst(), n); }},
    {"multiplyComplexConstant", 2 * C,
     [](Buffers& x, int n) { constantMultiply(x.ca(), cfloat(0.5f, -0.25f), x.cdst(), n); }},
    {"magnitude", C + F, [](Buffers& x, int n) { magnitude(x.ca(), x.dst(), n); }},
    {"phase", C + F, [](Buffers& x, int n) { phase(x.ca(), x.dst(), n); }},
    {"polarToCartesian", 2 * F + C, [](Buffers& x, int n) { polarToCartesian(x.a(), x.b(), x.cdst(), n); }},
};

// Forces the requested variant for the timed loop and restores the previously active one
// afterwards. Later benchmarks therefore run on the variant that main set.
void runKernel(benchmark::State& state, Variant variant, const KernelBench& bench) {
  const int n = static_cast<int>(state.range(0));
  const Variant previous = activeVariant();
  if (!forceVariant(variant)) {
    state.SkipWithError("variant not supported");
    return;
  }
  // Allocated and filled before the timed loop, so allocation is not measured.
  Buffers buffers(n);
  for (auto _ : state) {
    bench.run(buffers, n);
    // Makes the stores to dst count as observable, so the kernel call cannot be removed.
    benchmark::ClobberMemory();
  }
  // For example, add at n = 1024 counts 1024 × 12 = 12288 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * n * bench.bytesPerElement);
  forceVariant(previous);
}

// matrixMultiplyAdd as a 3x3 convolution over 32 input channels calls it for
// one time tap: 256 bins, each a row of 3 x 32 ring values times a
// [96][columns] block of weights; the argument is the number of columns (the
// layer's output channels). Names read matrixMultiplyAdd/variant/columns.
void runMatrix(benchmark::State& state, Variant variant) {
  // kRows = 96 is 3 taps times 32 channels.
  constexpr int kCount = 256, kRows = 96;
  const int columns = static_cast<int>(state.range(0));
  const Variant previous = activeVariant();
  if (!forceVariant(variant)) {
    state.SkipWithError("variant not supported");
    return;
  }
  // Buffers(256 × 96 = 24576) gives each float array 49152 floats. At the largest argument, 64
  // columns, b needs 96 × 64 = 6144 floats and dst needs 256 × 64 = 16384.
  Buffers buffers(kCount * kRows);  // x in a, w in b, dst in dst
  for (auto _ : state) {
    matrixMultiplyAdd(buffers.a(), kRows, buffers.b(), kRows, columns, buffers.dst(), columns, kCount);
    benchmark::ClobberMemory();
  }
  // Counts one multiply and one add per product: at 32 columns that is 2 × 256 × 96 × 32 = 1572864
  // FLOPs per call. kIsIterationInvariantRate multiplies this by the iterations and divides by the
  // elapsed time.
  state.counters["FLOP/s"] =
      benchmark::Counter(2.0 * kCount * kRows * columns, benchmark::Counter::kIsIterationInvariantRate);
  forceVariant(previous);
}

// The lambda runs during static initialization, before main, so every benchmark exists by the time
// benchmark::Initialize runs. Variants that isSupported rejects get no entries at all.
const bool registered = [] {
  for (Variant variant : {Variant::portable, Variant::avx2, Variant::avx512}) {
    if (!isSupported(variant)) continue;
    for (const KernelBench& bench : kBenches) {
      const std::string name = std::string(bench.name) + "/" + variantName(variant);
      // The Args append n to the name, for example add/avx2/1024.
      benchmark::RegisterBenchmark(name.c_str(), runKernel, variant, bench)->Arg(64)->Arg(1024)->Arg(65536);
    }
    const std::string matrix = std::string("matrixMultiplyAdd/") + variantName(variant);
    benchmark::RegisterBenchmark(matrix.c_str(), runMatrix, variant)
        ->Arg(4)
        ->Arg(8)
        ->Arg(16)
        ->Arg(32)
        ->Arg(64);
  }
  // The value is never read; it only gives the initializer something to store.
  return true;
}();

}  // namespace
}  // namespace orvan::platform
