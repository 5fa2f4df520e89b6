#pragma once
// Load-time set-up of the platform layer: CPU dispatch and floating-point modes.

namespace orvan::platform {

// Detects the CPU's features and selects the fastest kernel variant.
// Safe to call more than once.
void initialise() noexcept;

// Flush-to-zero and denormals-are-zero modes of the calling thread's SSE unit.
// Threads started from this thread afterwards inherit the modes.
void setFlushToZero(bool enabled) noexcept;
void setDenormalsAreZero(bool enabled) noexcept;

}  // namespace orvan::platform
