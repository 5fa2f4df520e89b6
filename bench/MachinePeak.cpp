/*
 * Measures one core's multiply-add peak and copy bandwidth for a kernel variant, stores them in
 * file-scope values, and turns a benchmark's timed loop into counters giving its share of those
 * limits. measureMachinePeaks must run before reportMultiplyAdds or reportBytes, since both divide
 * by the stored values. bestRate sizes, warms and repeats a work function to find its best rate.
 * LoopTimer reads the thread's CPU clock so shares match the library's CPU time.
 */
#include "MachinePeak.h"

#include <emmintrin.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace orvan::bench {

float fmaLoopAvx2(std::int64_t rounds);    // avx2/FmaLoopAvx2.cpp: 12 chains of 8 lanes
float fmaLoopAvx512(std::int64_t rounds);  // avx512/FmaLoopAvx512.cpp: 12 chains of 16 lanes

namespace {

double measuredPeak = 0.0, measuredCopy = 0.0;

// The portable path is compiled for baseline x86-64, which has no fused
// multiply-add: its peak is an SSE2 multiply and add, 4 lanes, 2 operations.
float multiplyAddLoopSse2(std::int64_t rounds) {
  constexpr int kChains = 12;
  __m128 acc[kChains];
  // Twelve independent chains let the core overlap multiplies and adds, so throughput rather than
  // latency bounds the loop.
  for (int i = 0; i < kChains; ++i) acc[i] = _mm_set1_ps(0.001f * static_cast<float>(i));
  // acc * a + b has its fixed point at 1, so values stay near 1 however many rounds run.
  const __m128 a = _mm_set1_ps(0.999999f), b = _mm_set1_ps(1e-6f);
  for (std::int64_t r = 0; r < rounds; ++r)
    for (int i = 0; i < kChains; ++i) acc[i] = _mm_add_ps(_mm_mul_ps(acc[i], a), b);
  // Folding the chains into a returned value gives the caller a result to store, so the loop
  // cannot be removed.
  __m128 sum = acc[0];
  for (int i = 1; i < kChains; ++i) sum = _mm_add_ps(sum, acc[i]);
  return _mm_cvtss_f32(sum);
}

// The best rate of ten runs of about 20 ms each, after 200 ms of the same
// work to bring the core to its working clock: work(n) does n steps of
// unitsPerStep units; rate in units per second.
template <typename Work>
double bestRate(Work work, double unitsPerStep) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [&](std::int64_t steps) {
    const auto start = Clock::now();
    work(steps);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Quadrupling until one call takes at least 2 ms keeps perStep clear of clock resolution.
  std::int64_t steps = 1000;
  while (seconds(steps) < 0.002) steps *= 4;
  const double perStep = seconds(steps) / static_cast<double>(steps);
  // The result of this roughly 200 ms warm-up is discarded.
  seconds(static_cast<std::int64_t>(0.2 / perStep) + 1);
  // The + 1 keeps at least one step even if perStep exceeds 20 ms.
  steps = static_cast<std::int64_t>(0.02 / perStep) + 1;
  double best = 0.0;
  for (int run = 0; run < 10; ++run)
    best = std::max(best, unitsPerStep * static_cast<double>(steps) / seconds(steps));
  return best;
}

}  // namespace

void measureMachinePeaks(platform::Variant variant) {
  // Storing each result in a volatile keeps the compiler from dropping the loops.
  volatile float sink = 0.0f;
  switch (variant) {
    case platform::Variant::portable:
      // One round is 12 chains × 4 lanes × 2 operations = 96 floating-point operations.
      measuredPeak = bestRate([&](std::int64_t n) { sink = multiplyAddLoopSse2(n); }, 12 * 4 * 2);
      break;
    case platform::Variant::avx2:
      measuredPeak = bestRate([&](std::int64_t n) { sink = fmaLoopAvx2(n); }, 12 * 8 * 2);
      break;
    case platform::Variant::avx512:
      measuredPeak = bestRate([&](std::int64_t n) { sink = fmaLoopAvx512(n); }, 12 * 16 * 2);
      break;
  }
  // Each step reads and writes 32 KiB, so it counts 65536 bytes.
  constexpr std::size_t kFloats = 8192;  // a [256, 32] frame
  std::vector<float> from(kFloats, 1.0f), to(kFloats);
  measuredCopy = bestRate(
      [&](std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
          std::memcpy(to.data(), from.data(), kFloats * sizeof(float));
          benchmark::ClobberMemory();
        }
      },
      2.0 * kFloats * sizeof(float));
  (void)sink;
}

double fmaPeakFlops() { return measuredPeak; }
double copyBytesPerSecond() { return measuredCopy; }

namespace {
// CPU time excludes time the thread spends descheduled.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
}  // namespace

LoopTimer::LoopTimer() : start(threadSeconds()) {}
double LoopTimer::seconds() const { return threadSeconds() - start; }

void reportMultiplyAdds(benchmark::State& state, const LoopTimer& loop, std::int64_t multiplyAdds) {
  const double flops = 2.0 * static_cast<double>(multiplyAdds);
  const double seconds = loop.seconds();
  state.counters["MACs"] = static_cast<double>(multiplyAdds);
  state.counters["FLOPS"] = benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
  // E.g. 1000 MACs, 1e6 iterations in 1 s against a 1e11 peak gives 100 × 2e9 / 1e11 = 2%.
  if (seconds > 0.0)
    state.counters["peak%"] =
        100.0 * flops * static_cast<double>(state.iterations()) / seconds / measuredPeak;
}

void reportBytes(benchmark::State& state, const LoopTimer& loop, std::int64_t bytes) {
  const double seconds = loop.seconds();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * bytes);
  if (seconds > 0.0)
    state.counters["copy%"] =
        100.0 * static_cast<double>(bytes) * static_cast<double>(state.iterations()) / seconds / measuredCopy;
}

}  // namespace orvan::bench
