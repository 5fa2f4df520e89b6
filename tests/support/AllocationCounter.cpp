/*
 * Counts every heap allocation and release in the process by replacing the C allocation functions
 * and the global operator new and delete. Each replacement bumps one of two process-wide atomic
 * counters and then forwards to the C library's own __libc_ entry points. The C++ operators go
 * through the replaced malloc, memalign and free, so each request is counted exactly once.
 * AllocationCounter reads the totals, and its constructor records their values at start. In
 * sanitizer builds the replacements are not compiled and isAvailable returns false.
 */
#include "support/AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports sanitizers through __has_feature and GCC through the macros below; both set the
// same flag, so sanitizer builds from either compiler keep the sanitizer's allocator.
#define ORVAN_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVAN_SANITIZED_ALLOCATOR 1
#endif

namespace {

// Relaxed increments are enough here: only the totals are read, and they order no other memory.
std::atomic<std::int64_t> allocationCount{0};
std::atomic<std::int64_t> releaseCount{0};

}  // namespace

extern "C" __attribute__((noinline)) void orvanTestAllocatorCalled() {
  // Keeps the call from being folded away, so a breakpoint here always hits.
  asm volatile("");
}

namespace orvan::test {

#ifdef ORVAN_SANITIZED_ALLOCATOR
bool AllocationCounter::isAvailable() { return false; }
#else
bool AllocationCounter::isAvailable() { return true; }
#endif

std::int64_t AllocationCounter::totalAllocations() { return allocationCount.load(); }
std::int64_t AllocationCounter::totalReleases() { return releaseCount.load(); }

// Takes a snapshot of both totals, so totals read later can be compared with the values at
// construction.
AllocationCounter::AllocationCounter()
    : allocationsAtStart(totalAllocations()), releasesAtStart(totalReleases()) {}

}  // namespace orvan::test

#ifndef ORVAN_SANITIZED_ALLOCATOR

// The C library's own allocator, under the names it exports for exactly this
// purpose: a program that replaces malloc can still reach it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

void countAllocation() {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  orvanTestAllocatorCalled();
}

// A null pointer is not counted, since freeing it releases nothing.
void countRelease(const void* block) {
  if (block != nullptr) releaseCount.fetch_add(1, std::memory_order_relaxed);
}

bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Works like the standard operator new. On failure it calls the installed new handler, which may
// free memory, and then retries; with no handler it throws bad_alloc. A size of 0 becomes 1, so a
// non-null block comes back.
void* allocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* block = malloc(size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  const std::size_t align = static_cast<std::size_t>(alignment);
  for (;;) {
    // This is the replaced memalign below, so aligned new is counted too.
    if (void* block = memalign(align, size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  countAllocation();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  countAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  // A realloc both allocates and releases; it counts as one call either way.
  countAllocation();
  return __libc_realloc(block, size);
}

// Guards the byte count against wrapping: count 2^62 times size 8 overflows 64 bits. On overflow
// it returns null with ENOMEM and leaves the block untouched. Otherwise it goes through the
// replaced realloc, which counts the call.
void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}

void free(void* block) noexcept {
  countRelease(block);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  countAllocation();
  return __libc_memalign(alignment, size);
}

// Counted once, inside memalign.
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  // POSIX requires a power of two that is also a multiple of sizeof(void*). On a 64-bit build, 4
  // fails because 4 % 8 = 4, and 24 fails because it is not a power of two. On any failure,
  // *result is left unchanged.
  if (alignment % sizeof(void*) != 0 || !isPowerOfTwo(alignment)) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  countAllocation();
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
  countAllocation();
  return __libc_pvalloc(size);
}

}  // extern "C"

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
// The nothrow forms return null on failure and never call the new handler.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

// Every form ignores size and alignment and goes through the replaced free, which counts the
// release; the C library's free also accepts blocks from memalign.
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }

#endif  // ORVAN_SANITIZED_ALLOCATOR
