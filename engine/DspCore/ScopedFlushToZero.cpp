/*
 * Saves the thread's MXCSR, turns on flush-to-zero and denormals-are-zero on top of it for the
 * object's lifetime, and writes the saved value back on destruction.
 */
#include "DspCore/ScopedFlushToZero.h"

#include <xmmintrin.h>

namespace orvan {

namespace {
constexpr unsigned int kFlushToZero = 0x8000;       // MXCSR bit 15
constexpr unsigned int kDenormalsAreZero = 0x0040;  // MXCSR bit 6
}  // namespace

ScopedFlushToZero::ScopedFlushToZero() noexcept : saved(_mm_getcsr()) {
  _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
}

ScopedFlushToZero::~ScopedFlushToZero() { _mm_setcsr(saved); }

}  // namespace orvan
