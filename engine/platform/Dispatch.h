#pragma once
// CPU dispatch: which kernel variant runs. The variant is chosen once at library
// load from the CPU's features (CPUID together with the operating system's saved
// register state, XGETBV); tests may force any supported variant.

namespace orvan::platform {

enum class Variant { portable = 0, avx2 = 1, avx512 = 2 };

struct CpuFeatures {
  bool avx2Fma = false;  // AVX2 and FMA usable (CPU bits and OS-enabled YMM state)
  bool avx512 = false;   // AVX-512 F/DQ/BW/VL usable (CPU bits and OS-enabled ZMM state)
  static CpuFeatures detect() noexcept;
};

const CpuFeatures& cpuFeatures() noexcept;
bool isSupported(Variant variant) noexcept;
// The variant in use: portable until initialise() (Platform.h) has run at
// library load, then defaultVariant() unless a test forced another.
Variant activeVariant() noexcept;
// The variant initialise() installs: AVX-512 where the CPU has it and the OS
// saves its state, else AVX2+FMA, else portable. Which form of each kernel the
// AVX-512 variant runs is decided where its table is assembled
// (avx512/Avx512Kernels.cpp).
Variant defaultVariant() noexcept;
const char* variantName(Variant variant) noexcept;

// Test switch: makes every dispatched kernel use this variant from now on.
// Returns false, changing nothing, when the machine cannot run it.
bool forceVariant(Variant variant) noexcept;

}  // namespace orvan::platform
