#pragma once
// The single-core limits the benchmarks are measured against, for the kernel
// variant they run on: the multiply-add peak of a loop that keeps its values
// in registers, compiled for that variant (portable: SSE2 multiply then add;
// AVX2: 256-bit FMA; AVX-512: 512-bit FMA), and the bandwidth of a copy
// between two cache-resident frames of 32 KiB. Both are measured once, by
// main, before any benchmark runs.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/Dispatch.h"

namespace orvan::bench {

// Times both limits for variant (which must be supported); call once.
void measureMachinePeaks(platform::Variant variant);
double fmaPeakFlops();        // floating-point operations per second, 2 per multiply-add
double copyBytesPerSecond();  // bytes read plus bytes written per second

// The thread's CPU time from its construction on: made just before a
// benchmark's loop, it times the loop as the library's CPU time does.
class LoopTimer {
 public:
  LoopTimer();
  double seconds() const;

 private:
  double start;
};

// For compute-bound work: "MACs" per iteration, "FLOPS" (2 per multiply-add,
// a rate) and "peak%", their share of fmaPeakFlops over the timed loop.
void reportMultiplyAdds(benchmark::State& state, const LoopTimer& loop, std::int64_t multiplyAdds);
// For element-wise work: "bytes" read and written per iteration, bytes per
// second and "copy%", their share of copyBytesPerSecond over the timed loop.
void reportBytes(benchmark::State& state, const LoopTimer& loop, std::int64_t bytes);

}  // namespace orvan::bench
