#pragma once
// RecyclingAllocator: a standard allocator over BlockRecycler, for the shared
// owners of sample blocks and tensor buffers (std::allocate_shared), so that
// making a signal or a tensor in a steady stream takes nothing from the heap.

#include <cstddef>
#include <new>

#include "DspCore/BlockRecycler.h"

namespace orvan {

template <typename T>
class RecyclingAllocator {
 public:
  using value_type = T;

  RecyclingAllocator() noexcept = default;
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(BlockRecycler::allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { BlockRecycler::release(block); }

  template <typename U>
  bool operator==(const RecyclingAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const RecyclingAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace orvan
