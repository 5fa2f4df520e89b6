#include "platform/Platform.h"

#include <xmmintrin.h>

#include "platform/Dispatch.h"
#include "platform/KernelTable.h"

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

// Every dispatched kernel reads this pointer, so whoever links a kernel links
// this file and, with it, the load-time initialiser below, from a static
// archive too. Constant-initialised: kernels that other load-time initialisers
// call before that one has run take the portable path.
std::atomic<const KernelTable*> activeKernelTable{&portableKernelTable};

namespace {
// Runs once when the library is loaded: picks the kernel variant for this CPU
// and turns on flush-to-zero and denormals-are-zero on the loading thread.
struct LibraryLoad {
  LibraryLoad() noexcept {
    initialise();
    setFlushToZero(true);
    setDenormalsAreZero(true);
  }
};
const LibraryLoad libraryLoad;
}  // namespace

}  // namespace orvan::platform
