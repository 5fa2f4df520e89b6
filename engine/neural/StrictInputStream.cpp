/*
 * Implements the strict reads: StrictInputStream::read and readBytes skip a count of 0 or less and
 * throw one shared end-of-file error on a short read, so both paths fail a truncated model file
 * alike.
 */
#include "neural/StrictInputStream.h"

#include <stdexcept>

namespace orvan {

namespace {
[[noreturn]] void throwEndOfStream() { throw std::runtime_error("Unexpected end of model file"); }
}  // namespace

int StrictInputStream::read(void* buffer, int count) {
  if (count <= 0) return 0;
  if (source->read(buffer, count) < count) throwEndOfStream();
  return count;
}

void readBytes(InputStream& stream, void* buffer, int count) {
  if (count <= 0) return;
  if (stream.read(buffer, count) < count) throwEndOfStream();
}

std::int64_t bytesLeft(const InputStream& stream) {
  const std::int64_t length = stream.getLength();
  const std::int64_t position = stream.getPosition();
  // An unknown length or position reads as 0.
  if (length <= 0 || position < 0 || position >= length) return 0;
  return length - position;
}

}  // namespace orvan
