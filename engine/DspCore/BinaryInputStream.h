#pragma once
// BinaryInputStream: the read side of the library's byte streams. Bytes are
// moved as they are; numbers arrive in the platform's byte order, which is the
// little-endian order of the model file. A stream is used by one thread at a time.

#include <cstdint>

namespace orvan {

class BinaryInputStream {
 public:
  virtual ~BinaryInputStream() = default;

  // Reads up to count bytes into buffer; returns how many arrived.
  virtual int read(void* buffer, int count) = 0;
  // Moves to position bytes from the start; false when that fails.
  virtual bool setPosition(std::int64_t position) = 0;
  virtual std::int64_t getPosition() const = 0;
  virtual std::int64_t getLength() const = 0;
  virtual bool canSeek() const { return true; }
  virtual void close() = 0;
};

}  // namespace orvan
