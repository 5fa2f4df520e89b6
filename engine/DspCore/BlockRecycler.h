#pragma once
// BlockRecycler: the memory under sample blocks, tensor buffers and the
// shared owners that count them. A released block is kept for the next
// request of its size class instead of going back to the C library, so a
// stream that allocates and releases the same sizes frame after frame stops
// calling the allocator (and stops faulting in fresh pages) once it has run
// for a little while.
//
// Every thread keeps its own cache of free blocks, one list per size class
// (64-byte steps up to 1 KiB, then eight classes per octave). A block
// remembers the thread that allocated it and goes back to that thread's cache
// whichever thread releases it: a thread that releases its own block keeps it
// at once, another thread hands it over through a lock-free list that the
// owner empties on its next request. So a worker's blocks that the caller
// frees, and the caller's blocks that a worker frees, come back to where they
// are needed next, and a steady stream is served from the caches alone. No
// call takes a lock.
//
// A thread keeps at most kMaxCachedBytes (more while reservations claim room
// for larger streams), and at most as much again handed back by others and
// not yet taken in; beyond that, released blocks go back to the C library. When a thread ends its cache is
// emptied, and blocks of it still in use are freed to the C library when released. Blocks larger than the
// largest class are never kept.

#include <cstddef>

namespace orvan {

class BlockRecycler {
 public:
  static constexpr std::size_t kAlignment = 64;
  static constexpr std::size_t kMaxCachedBytes = std::size_t{32} << 20;

  // A block of at least bytes bytes (one class size), 64-byte aligned, content
  // undefined. Any thread. Throws std::bad_alloc.
  static void* allocate(std::size_t bytes);
  // Gives back a block from allocate (null does nothing). Any thread.
  static void release(void* block) noexcept;
  // Returns every block cached by the calling thread to the C library.
  static void trimThisThread() noexcept;
  // Bytes the calling thread holds cached (for tests).
  static std::size_t cachedBytesOfThisThread() noexcept;

  // Room in every thread's cache for the blocks of a stream whose frames are
  // larger than kMaxCachedBytes holds, claimed while the reservation lives,
  // so that such a stream still recycles what it releases. The room of all
  // live reservations adds up. Any thread; one thread at a time per object.
  class Reservation {
   public:
    Reservation() = default;
    ~Reservation() { resize(0); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    // Claims bytes in place of what was claimed before.
    void resize(std::size_t bytes) noexcept;

   private:
    std::size_t claimed = 0;
  };
};

}  // namespace orvan
