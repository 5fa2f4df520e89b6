#pragma once
// BinaryOutputStream: the write side of the library's byte streams. Bytes are
// written as they are, in the platform's (little-endian) byte order.

#include <cstdint>

namespace orvan {

class BinaryOutputStream {
 public:
  virtual ~BinaryOutputStream() = default;

  // Writes count bytes from data; returns how many were written.
  virtual int write(const void* data, int count) = 0;
  virtual void flush() = 0;
  virtual bool setPosition(std::int64_t position) = 0;
  virtual std::int64_t getPosition() const = 0;
  virtual bool canSeek() const { return true; }
  virtual void close() = 0;
};

}  // namespace orvan
