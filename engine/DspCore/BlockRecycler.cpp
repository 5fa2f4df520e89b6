#include "DspCore/BlockRecycler.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace orvan {

namespace {

// A cached block is off limits to everyone: under AddressSanitizer a stale
// pointer into it is reported as it would be for freed memory.
#if defined(__SANITIZE_ADDRESS__)
void closeOff(void* payload, std::size_t bytes) { __asan_poison_memory_region(payload, bytes); }
void reopen(void* payload, std::size_t bytes) { __asan_unpoison_memory_region(payload, bytes); }
#else
void closeOff(void*, std::size_t) {}
void reopen(void*, std::size_t) {}
#endif

// Classes in 64-byte units: 1 to 16 units one by one, then eight classes per
// octave up to 2^24 units (1 GiB).
constexpr std::size_t kUnit = BlockRecycler::kAlignment;
constexpr int kExactUnits = 16;
constexpr int kClassesPerOctave = 8;
constexpr int kFirstOctave = 4;  // 2^4 = 16 units
constexpr int kLastOctave = 23;  // up to 2^24 units
constexpr int kNumClasses = kExactUnits + kClassesPerOctave * (kLastOctave - kFirstOctave + 1);
constexpr int kNoClass = -1;

int floorLog2(std::size_t n) { return 63 - __builtin_clzll(static_cast<unsigned long long>(n)); }

int classOf(std::size_t bytes) {
  const std::size_t units = bytes <= kUnit ? 1 : bytes / kUnit + (bytes % kUnit != 0 ? 1 : 0);
  if (units <= kExactUnits) return static_cast<int>(units) - 1;
  const int octave = floorLog2(units - 1);  // 2^octave < units <= 2^(octave + 1)
  if (octave > kLastOctave) return kNoClass;
  const std::size_t step = std::size_t{1} << (octave - 3);
  const std::size_t sub = (units - (std::size_t{1} << octave) + step - 1) / step;  // 1 .. 8
  return kExactUnits + (octave - kFirstOctave) * kClassesPerOctave + static_cast<int>(sub) - 1;
}

std::size_t classBytes(int sizeClass) {
  if (sizeClass < kExactUnits) return static_cast<std::size_t>(sizeClass + 1) * kUnit;
  const int octave = kFirstOctave + (sizeClass - kExactUnits) / kClassesPerOctave;
  const std::size_t sub = static_cast<std::size_t>((sizeClass - kExactUnits) % kClassesPerOctave) + 1;
  const std::size_t step = std::size_t{1} << (octave - 3);
  return ((std::size_t{1} << octave) + sub * step) * kUnit;
}

struct Cache;

// Sits in front of every block; the caller's memory starts right after it,
// on the next 64-byte boundary.
struct alignas(kUnit) Header {
  Cache* home;    // the cache the block returns to; null when it is never kept
  Header* next;   // link in a free list, while the block is in one
  int sizeClass;  // kNoClass for blocks beyond the largest class
  std::size_t bytes;
};
static_assert(sizeof(Header) == kUnit, "a header takes exactly one alignment unit");

void* payloadOf(Header* header) { return reinterpret_cast<char*>(header) + sizeof(Header); }
Header* headerOf(void* payload) {
  return reinterpret_cast<Header*>(static_cast<char*>(payload) - sizeof(Header));
}

// Marks a cache whose thread has ended: blocks handed back to it are freed.
Header closedMarker{};
Header* const kClosed = &closedMarker;

// One thread's free blocks. The lists are the owner's alone; handedBack takes
// blocks released by other threads (a lock-free stack that only the owner
// empties, taking all of it at once, so no pop can see a reused node). Caches
// are never destroyed: a block may outlive its thread, and a new thread takes
// over a cache left by an ended one.
struct Cache {
  Header* freeBlocks[kNumClasses] = {};
  std::size_t cachedBytes = 0;
  std::atomic<Header*> handedBack{nullptr};
  std::atomic<std::size_t> handedBackBytes{0};  // bounded like cachedBytes
  std::atomic<bool> owned{true};
  Cache* nextCache = nullptr;  // every cache ever made, for reuse
};

std::atomic<Cache*> allCaches{nullptr};

// Room claimed by live reservations, on top of kMaxCachedBytes.
std::atomic<std::size_t> reservedBytes{0};

std::size_t cacheLimit() {
  return BlockRecycler::kMaxCachedBytes + reservedBytes.load(std::memory_order_relaxed);
}

thread_local Cache* current = nullptr;
thread_local bool threadEnding = false;

void freeToSystem(Header* header) { std::free(header); }

// A fresh block is touched all over at once: a later use of it may reach
// further into its class than the first, and would otherwise fault in the
// pages the first left untouched while audio streams.
Header* allocateFromSystem(Cache* home, int sizeClass, std::size_t bytes) {
  void* memory = std::aligned_alloc(kUnit, sizeof(Header) + bytes);
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, 0, sizeof(Header) + bytes);
  Header* header = static_cast<Header*>(memory);
  header->home = home;
  header->next = nullptr;
  header->sizeClass = sizeClass;
  header->bytes = bytes;
  return header;
}

void keep(Cache& cache, Header* header) {
  if (cache.cachedBytes + header->bytes > cacheLimit()) {
    freeToSystem(header);
    return;
  }
  closeOff(payloadOf(header), header->bytes);
  header->next = cache.freeBlocks[header->sizeClass];
  cache.freeBlocks[header->sizeClass] = header;
  cache.cachedBytes += header->bytes;
}

// Moves the blocks other threads handed back into the owner's lists.
void takeHandedBack(Cache& cache) {
  Header* list = cache.handedBack.exchange(nullptr, std::memory_order_acquire);
  std::size_t bytes = 0;
  while (list != nullptr) {
    Header* next = list->next;
    bytes += list->bytes;
    reopen(payloadOf(list), list->bytes);  // keep() closes it off again
    keep(cache, list);
    list = next;
  }
  cache.handedBackBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

void freeCached(Cache& cache) {
  for (Header*& head : cache.freeBlocks) {
    while (head != nullptr) {
      Header* next = head->next;
      reopen(payloadOf(head), head->bytes);
      freeToSystem(head);
      head = next;
    }
  }
  cache.cachedBytes = 0;
}

// Every byte a releaser counts in handedBackBytes is taken off again by
// exactly one thread: the releaser itself when it frees the block, or the
// owner when it takes the block in or frees it here. Nothing else resets the
// count, since a releaser may sit between its two steps while the cache
// changes hands.
void closeCache(Cache& cache) {
  Header* list = cache.handedBack.exchange(kClosed, std::memory_order_acquire);
  std::size_t bytes = 0;
  while (list != nullptr) {
    Header* next = list->next;
    bytes += list->bytes;
    reopen(payloadOf(list), list->bytes);
    freeToSystem(list);
    list = next;
  }
  cache.handedBackBytes.fetch_sub(bytes, std::memory_order_relaxed);
  freeCached(cache);
  cache.owned.store(false, std::memory_order_release);
}

struct ThreadEnd {
  ~ThreadEnd() {
    threadEnding = true;
    if (current != nullptr) closeCache(*current);
    current = nullptr;
  }
};
thread_local ThreadEnd threadEnd;

// The calling thread's cache: one an ended thread left, or a new one.
Cache* attach() {
  (void)&threadEnd;  // registers the clean-up at thread exit
  for (Cache* cache = allCaches.load(std::memory_order_acquire); cache != nullptr; cache = cache->nextCache) {
    bool expected = false;
    if (cache->owned.load(std::memory_order_relaxed) ||
        !cache->owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
      continue;
    cache->handedBack.store(nullptr, std::memory_order_release);
    current = cache;
    return cache;
  }
  Cache* cache = new Cache;
  cache->nextCache = allCaches.load(std::memory_order_relaxed);
  while (!allCaches.compare_exchange_weak(cache->nextCache, cache, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  current = cache;
  return cache;
}

}  // namespace

void* BlockRecycler::allocate(std::size_t bytes) {
  const int sizeClass = classOf(bytes);
  if (sizeClass == kNoClass || threadEnding) {
    if (bytes > SIZE_MAX - 2 * kUnit) throw std::bad_alloc();
    return payloadOf(allocateFromSystem(nullptr, kNoClass, (bytes + kUnit - 1) / kUnit * kUnit));
  }
  Cache* cache = current != nullptr ? current : attach();
  if (cache->freeBlocks[sizeClass] == nullptr && cache->handedBack.load(std::memory_order_relaxed) != nullptr)
    takeHandedBack(*cache);
  if (Header* header = cache->freeBlocks[sizeClass]) {
    cache->freeBlocks[sizeClass] = header->next;
    cache->cachedBytes -= header->bytes;
    reopen(payloadOf(header), header->bytes);
    return payloadOf(header);
  }
  return payloadOf(allocateFromSystem(cache, sizeClass, classBytes(sizeClass)));
}

void BlockRecycler::release(void* block) noexcept {
  if (block == nullptr) return;
  Header* header = headerOf(block);
  Cache* home = header->home;
  if (home == nullptr) {
    freeToSystem(header);
    return;
  }
  if (home == current) {
    keep(*home, header);
    return;
  }
  // A thread that does not allocate again for a while (one that only loaded
  // models, say) must not collect without bound what others release.
  if (home->handedBackBytes.fetch_add(header->bytes, std::memory_order_relaxed) + header->bytes >
      cacheLimit()) {
    home->handedBackBytes.fetch_sub(header->bytes, std::memory_order_relaxed);
    freeToSystem(header);
    return;
  }
  closeOff(block, header->bytes);
  Header* head = home->handedBack.load(std::memory_order_relaxed);
  do {
    if (head == kClosed) {
      home->handedBackBytes.fetch_sub(header->bytes, std::memory_order_relaxed);
      reopen(block, header->bytes);
      freeToSystem(header);
      return;
    }
    header->next = head;
  } while (!home->handedBack.compare_exchange_weak(head, header, std::memory_order_release,
                                                   std::memory_order_relaxed));
}

void BlockRecycler::trimThisThread() noexcept {
  if (current == nullptr) return;
  takeHandedBack(*current);
  freeCached(*current);
}

std::size_t BlockRecycler::cachedBytesOfThisThread() noexcept {
  return current != nullptr ? current->cachedBytes : 0;
}

void BlockRecycler::Reservation::resize(std::size_t bytes) noexcept {
  if (bytes >= claimed)
    reservedBytes.fetch_add(bytes - claimed, std::memory_order_relaxed);
  else
    reservedBytes.fetch_sub(claimed - bytes, std::memory_order_relaxed);
  claimed = bytes;
}

}  // namespace orvan
