// The AVX-512 variant's multiply-add loop; compiled with that variant's flags.

#include <immintrin.h>

#include <cstdint>

namespace orvan::bench {

// Twelve independent chains of 16-lane fused multiply-adds, more than the
// latency times the issue width, so the loop runs at the units' throughput.
// Returns a value that depends on every step, so none can be left out.
float fmaLoopAvx512(std::int64_t rounds) {
  constexpr int kChains = 12;
  __m512 acc[kChains];
  for (int i = 0; i < kChains; ++i) acc[i] = _mm512_set1_ps(0.001f * static_cast<float>(i));
  const __m512 a = _mm512_set1_ps(0.999999f), b = _mm512_set1_ps(1e-6f);
  for (std::int64_t r = 0; r < rounds; ++r)
    for (int i = 0; i < kChains; ++i) acc[i] = _mm512_fmadd_ps(acc[i], a, b);
  __m512 sum = acc[0];
  for (int i = 1; i < kChains; ++i) sum = _mm512_add_ps(sum, acc[i]);
  return _mm512_cvtss_f32(sum);
}

}  // namespace orvan::bench
