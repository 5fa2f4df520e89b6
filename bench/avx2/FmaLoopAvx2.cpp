// The AVX2+FMA variant's multiply-add loop; compiled with that variant's flags.

#include <immintrin.h>

#include <cstdint>

namespace orvan::bench {

// Twelve independent chains of 8-lane fused multiply-adds, more than the
// latency times the issue width, so the loop runs at the units' throughput.
// Returns a value that depends on every step, so none can be left out.
float fmaLoopAvx2(std::int64_t rounds) {
  constexpr int kChains = 12;
  __m256 acc[kChains];
  for (int i = 0; i < kChains; ++i) acc[i] = _mm256_set1_ps(0.001f * static_cast<float>(i));
  const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-6f);
  for (std::int64_t r = 0; r < rounds; ++r)
    for (int i = 0; i < kChains; ++i) acc[i] = _mm256_fmadd_ps(acc[i], a, b);
  __m256 sum = acc[0];
  for (int i = 1; i < kChains; ++i) sum = _mm256_add_ps(sum, acc[i]);
  return _mm256_cvtss_f32(sum);
}

}  // namespace orvan::bench
