#include "platform/Platform.h"

#include <xmmintrin.h>

#include "platform/Dispatch.h"

namespace orvan::platform {

void initialise() noexcept { forceVariant(defaultVariant()); }

void setFlushToZero(bool enabled) noexcept {
  _MM_SET_FLUSH_ZERO_MODE(enabled ? _MM_FLUSH_ZERO_ON : _MM_FLUSH_ZERO_OFF);
}

void setDenormalsAreZero(bool enabled) noexcept {
  // DAZ is bit 6 of MXCSR.
  const unsigned int daz = 0x0040;
  const unsigned int csr = _mm_getcsr();
  _mm_setcsr(enabled ? (csr | daz) : (csr & ~daz));
}

}  // namespace orvan::platform
