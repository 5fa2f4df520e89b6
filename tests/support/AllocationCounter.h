#pragma once
// Test and benchmark support: counts the calls into the heap allocator made by
// every thread of the process. Linking AllocationCounter.cpp into a program
// replaces every allocator entry point (malloc, calloc, realloc, reallocarray,
// free, aligned_alloc, posix_memalign, memalign, valloc, pvalloc and every
// form of operator new and delete, aligned and nothrow included) with one that
// counts and then forwards to the C library's allocator.
//
//   AllocationCounter counter;   // starts a window
//   ... steady-state work ...
//   EXPECT_EQ(counter.calls(), 0);
//
// Sanitizer builds interpose the allocator themselves; there nothing is
// replaced and isAvailable() is false, so a test skips with a message.
// To find where an unexpected allocation comes from, break on
// orvanTestAllocatorCalled (it runs for every counted allocation).

#include <cstdint>

namespace orvan::test {

class AllocationCounter {
 public:
  // True when this build counts allocator calls.
  static bool isAvailable();
  // Calls made by every thread since the program started.
  static std::int64_t totalAllocations();
  static std::int64_t totalReleases();

  // Starts a window at the current counts.
  AllocationCounter();

  // Allocations (malloc family, aligned allocation, operator new) since the
  // window started, on every thread.
  std::int64_t allocations() const { return totalAllocations() - allocationsAtStart; }
  // Releases of a block (free and operator delete of a non-null pointer).
  std::int64_t releases() const { return totalReleases() - releasesAtStart; }
  std::int64_t calls() const { return allocations() + releases(); }

 private:
  std::int64_t allocationsAtStart;
  std::int64_t releasesAtStart;
};

}  // namespace orvan::test

// Called for every counted allocation: a place for a breakpoint.
extern "C" void orvanTestAllocatorCalled();
