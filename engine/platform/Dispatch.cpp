/*
 * Detects once, through CPUID leaves 1 and 7 and the XCR0 register, whether the AVX2+FMA and
 * AVX-512 variants can run, and caches the answer in a function-local static. isSupported,
 * defaultVariant and forceVariant all read that cache. forceVariant swaps the global kernel-table
 * pointer for a supported variant. defaultVariant picks the widest supported variant in the order
 * AVX-512, AVX2, portable.
 */
#include "platform/Dispatch.h"

#include <cpuid.h>

#include <atomic>

#include "platform/KernelTable.h"

namespace orvan::platform {

namespace {

// xgetbv with ECX = 0 reads XCR0. The instruction is only available once the OS has set OSXSAVE,
// which is why detect checks that bit before calling here.
unsigned long long readXcr0() noexcept {
  unsigned int eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
}

// Portable falls through to the final return, so a value outside the enum also gets the portable
// table.
const KernelTable& tableFor(Variant variant) noexcept {
  switch (variant) {
    case Variant::portable:
      break;
    case Variant::avx2:
      return avx2KernelTable;
    case Variant::avx512:
      return avx512KernelTable;
  }
  return portableKernelTable;
}

}  // namespace

CpuFeatures CpuFeatures::detect() noexcept {
  CpuFeatures features;
  unsigned int eax, ebx, ecx, edx;
  // Without leaf 1 both flags stay false, leaving only the portable variant supported.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool fma = (ecx & bit_FMA) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  // Returning here keeps readXcr0 from running where xgetbv is not enabled.
  if (!osxsave || !avx) return features;
  const unsigned long long xcr0 = readXcr0();
  const bool ymmState = (xcr0 & 0x6) == 0x6;    // SSE and AVX state saved by the OS
  const bool zmmState = (xcr0 & 0xe6) == 0xe6;  // plus opmask and the upper ZMM state
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return features;
  const bool avx2 = (ebx & bit_AVX2) != 0;
  features.avx2Fma = avx2 && fma && ymmState;
  const bool avx512 =
      (ebx & bit_AVX512F) && (ebx & bit_AVX512DQ) && (ebx & bit_AVX512BW) && (ebx & bit_AVX512VL);
  // Requiring avx2Fma as well means AVX-512 is never reported usable on a machine where the AVX2
  // variant is not.
  features.avx512 = avx512 && features.avx2Fma && zmmState;
  return features;
}

const CpuFeatures& cpuFeatures() noexcept {
  // Initialised on the first call only and thread-safe by the language rules, so CPUID runs once
  // per process.
  static const CpuFeatures features = CpuFeatures::detect();
  return features;
}

bool isSupported(Variant variant) noexcept {
  switch (variant) {
    case Variant::portable:
      return true;
    case Variant::avx2:
      return cpuFeatures().avx2Fma;
    case Variant::avx512:
      return cpuFeatures().avx512;
  }
  return false;
}

Variant activeVariant() noexcept { return activeKernels().variant; }

const char* variantName(Variant variant) noexcept {
  switch (variant) {
    case Variant::portable:
      return "portable";
    case Variant::avx2:
      return "avx2";
    case Variant::avx512:
      return "avx512";
  }
  return "unknown";
}

bool forceVariant(Variant variant) noexcept {
  if (!isSupported(variant)) return false;
  // The check above returns first, so an unsupported request leaves the active table as it was.
  activeKernelTable.store(&tableFor(variant), std::memory_order_relaxed);
  return true;
}

Variant defaultVariant() noexcept {
  // The widest usable variant: its kernels and FFT measured faster than the
  // AVX2 ones (avx512/Avx512Kernels.cpp, bench/FftBench.cpp).
  if (isSupported(Variant::avx512)) return Variant::avx512;
  if (isSupported(Variant::avx2)) return Variant::avx2;
  return Variant::portable;
}

}  // namespace orvan::platform
