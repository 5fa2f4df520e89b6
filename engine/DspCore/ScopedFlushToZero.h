#pragma once
// ScopedFlushToZero: turns on flush-to-zero and denormals-are-zero on the
// calling thread for the object's lifetime and puts the thread's MXCSR back as
// it was when the object goes, also when an exception unwinds through it. The
// audio entry points hold one, so their arithmetic never meets a subnormal
// number (which costs a hundredfold on many cores) whatever mode the host's
// thread runs in, and the host finds its mode unchanged.

namespace orvan {

class ScopedFlushToZero {
 public:
  ScopedFlushToZero() noexcept;
  ~ScopedFlushToZero();
  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

 private:
  unsigned int saved;
};

}  // namespace orvan
