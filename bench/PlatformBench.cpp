#include "platform/Kernels.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_Add(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> a(n, 1.0f), b(n, 2.0f), dst(n);
  for (auto _ : state) {
    orvan::platform::add(a.data(), b.data(), dst.data(), n);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(n) * 3 * sizeof(float));
}
BENCHMARK(BM_Add)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
