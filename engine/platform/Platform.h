#pragma once
// Start-up of the platform layer. When the library (or a static program that
// links any dispatched kernel) is loaded, a load-time initialiser in
// Platform.cpp selects the kernel variant for this CPU and turns on
// flush-to-zero and denormals-are-zero on the loading thread; threads started
// from that thread afterwards inherit both modes.

namespace orvan::platform {

// Detects the CPU's features and selects the fastest kernel variant.
// Safe to call more than once.
void initialise() noexcept;

// Flush-to-zero and denormals-are-zero modes of the calling thread's SSE unit.
// Threads started from this thread afterwards inherit the modes.
void setFlushToZero(bool enabled) noexcept;
void setDenormalsAreZero(bool enabled) noexcept;

}  // namespace orvan::platform
