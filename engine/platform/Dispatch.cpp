#include "platform/Dispatch.h"

#include <atomic>
#include <cpuid.h>

namespace orvan::platform {

namespace {

unsigned long long readXcr0() noexcept {
  unsigned int eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
}

// The default variant: AVX-512 only where it has been measured to beat AVX2
// (wide vectors can lower the clock), so AVX2 is preferred when both exist.
Variant bestVariant(const CpuFeatures& features) noexcept {
  if (features.avx2Fma) return Variant::avx2;
  if (features.avx512) return Variant::avx512;
  return Variant::portable;
}

std::atomic<int>& activeSlot() noexcept {
  static std::atomic<int> slot{static_cast<int>(bestVariant(cpuFeatures()))};
  return slot;
}

}  // namespace

CpuFeatures CpuFeatures::detect() noexcept {
  CpuFeatures features;
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool fma = (ecx & bit_FMA) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!osxsave || !avx) return features;
  const unsigned long long xcr0 = readXcr0();
  const bool ymmState = (xcr0 & 0x6) == 0x6;     // SSE and AVX state saved by the OS
  const bool zmmState = (xcr0 & 0xe6) == 0xe6;   // plus opmask and the upper ZMM state
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return features;
  const bool avx2 = (ebx & bit_AVX2) != 0;
  features.avx2Fma = avx2 && fma && ymmState;
  const bool avx512 = (ebx & bit_AVX512F) && (ebx & bit_AVX512DQ) && (ebx & bit_AVX512BW) && (ebx & bit_AVX512VL);
  features.avx512 = avx512 && features.avx2Fma && zmmState;
  return features;
}

const CpuFeatures& cpuFeatures() noexcept {
  static const CpuFeatures features = CpuFeatures::detect();
  return features;
}

bool isSupported(Variant variant) noexcept {
  switch (variant) {
    case Variant::portable: return true;
    case Variant::avx2: return cpuFeatures().avx2Fma;
    case Variant::avx512: return cpuFeatures().avx512;
  }
  return false;
}

Variant activeVariant() noexcept { return static_cast<Variant>(activeSlot().load(std::memory_order_relaxed)); }

const char* variantName(Variant variant) noexcept {
  switch (variant) {
    case Variant::portable: return "portable";
    case Variant::avx2: return "avx2";
    case Variant::avx512: return "avx512";
  }
  return "unknown";
}

bool forceVariant(Variant variant) noexcept {
  if (!isSupported(variant)) return false;
  activeSlot().store(static_cast<int>(variant), std::memory_order_relaxed);
  return true;
}

}  // namespace orvan::platform
