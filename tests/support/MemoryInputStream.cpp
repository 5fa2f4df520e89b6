/*
 * Reads copy the bytes from the current position; setPosition accepts any offset that is not
 * negative.
 */
#include "support/MemoryInputStream.h"

#include <algorithm>
#include <cstring>

namespace orvan::test {

int MemoryInputStream::read(void* buffer, int count) {
  largestRead = std::max(largestRead, count);
  const std::int64_t left = static_cast<std::int64_t>(bytes.size()) - position;
  // A negative count, or a position at or past the end, copies nothing and returns 0.
  const int n = static_cast<int>(std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(left, 0)));
  if (n > 0) std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
  position += n;
  return n;
}

bool MemoryInputStream::setPosition(std::int64_t p) {
  if (p < 0) return false;
  position = p;
  return true;
}

}  // namespace orvan::test
