// The one entry point of orvan_bench; every other file here only registers
// benchmarks.
//
//   orvan_bench [--variant=portable|avx2|avx512] [Google Benchmark flags]
//
// --variant picks the kernel variant every benchmark runs on (the platform
// kernels' own benchmarks name theirs and set it themselves); without it the
// library's default runs. A variant this CPU cannot run is an error. The
// variant, its measured multiply-add peak and the copy bandwidth go into the
// benchmark context.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "MachinePeak.h"
#include "platform/Dispatch.h"

namespace {

using orvan::platform::Variant;

// Takes --variant=... out of argv; false for a value that names no variant.
bool takeVariant(int& argc, char** argv, Variant& variant) {
  constexpr const char* kFlag = "--variant=";
  int kept = 1;
  bool known = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string name = argv[i] + std::strlen(kFlag);
    known = false;
    for (Variant v : {Variant::portable, Variant::avx2, Variant::avx512}) {
      if (name == orvan::platform::variantName(v)) {
        variant = v;
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "orvan_bench: unknown variant '%s' (portable, avx2 or avx512)\n", name.c_str());
      return false;
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Variant variant = orvan::platform::defaultVariant();
  if (!takeVariant(argc, argv, variant)) return 2;
  if (!orvan::platform::forceVariant(variant)) {
    std::fprintf(stderr, "orvan_bench: this CPU cannot run the %s variant\n",
                 orvan::platform::variantName(variant));
    return 2;
  }
  orvan::bench::measureMachinePeaks(variant);
  benchmark::AddCustomContext("variant", orvan::platform::variantName(variant));
  benchmark::AddCustomContext("fma_peak_GFLOPs", std::to_string(orvan::bench::fmaPeakFlops() * 1e-9));
  benchmark::AddCustomContext("copy_GBps", std::to_string(orvan::bench::copyBytesPerSecond() * 1e-9));

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
