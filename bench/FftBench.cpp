// Real FFT speed: one forward and one inverse transform of one channel per
// iteration, through FourierTransform (the path the STFT takes) on every
// variant this CPU runs (names read BM_RealFft/variant/n) and, when FFTW is
// available, through FFTW's single-precision out-of-place real transforms
// planned with FFTW_MEASURE as a peer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "DspCore/FourierTransform.h"
#include "platform/Dispatch.h"

#ifdef ORVAN_BENCH_WITH_FFTW
#include <fftw3.h>
#endif

namespace {

using orvan::platform::Variant;

float testSample(int i) { return std::sin(0.01f * i) + 0.25f * std::cos(0.37f * i); }

void BM_RealFft(benchmark::State& state, Variant variant) {
  const Variant previous = orvan::platform::activeVariant();
  if (!orvan::platform::forceVariant(variant)) {
    state.SkipWithError("variant not supported");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  orvan::Signal32 frame(1, n);
  for (int i = 0; i < n; ++i) frame.getWritableChannel(0)[i] = testSample(i);
  orvan::ComplexSignal32 spectrum(1, n / 2 + 1);
  orvan::Signal32 back(1, n);
  orvan::FourierTransform transform;
  transform.forwardReal(frame, spectrum);  // builds the set-up outside the timed loop
  for (auto _ : state) {
    transform.forwardReal(frame, spectrum);
    transform.inverseReal(spectrum, back);
    benchmark::DoNotOptimize(back.getChannel(0));
    benchmark::ClobberMemory();
  }
  orvan::platform::forceVariant(previous);
}

const bool registered = [] {
  for (Variant variant : {Variant::portable, Variant::avx2, Variant::avx512}) {
    if (!orvan::platform::isSupported(variant)) continue;
    const std::string name = std::string("BM_RealFft/") + orvan::platform::variantName(variant);
    benchmark::RegisterBenchmark(name.c_str(), BM_RealFft, variant)->RangeMultiplier(2)->Range(256, 8192);
  }
  return true;
}();

#ifdef ORVAN_BENCH_WITH_FFTW
void BM_FftwRealFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* frame = fftwf_alloc_real(n);
  fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
  float* back = fftwf_alloc_real(n);
  // FFTW_MEASURE overwrites the arrays while planning, so fill them afterwards.
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, frame, spectrum, FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, spectrum, back, FFTW_MEASURE);
  for (int i = 0; i < n; ++i) frame[i] = testSample(i);
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(inverse);
    benchmark::DoNotOptimize(back);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
  fftwf_free(frame);
  fftwf_free(spectrum);
  fftwf_free(back);
}
BENCHMARK(BM_FftwRealFft)->RangeMultiplier(2)->Range(256, 8192);
#endif

}  // namespace
