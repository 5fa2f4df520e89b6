#pragma once
// Test support: an InputStream over bytes in memory that remembers the largest
// read it was asked for (so a test can tell that a reader never asked for, and
// so never allocated, more than a file holds).

#include <string>

#include "DspCore/InputStream.h"

namespace orvan::test {

class MemoryInputStream : public InputStream {
 public:
  explicit MemoryInputStream(std::string bytes) : bytes(std::move(bytes)) {}

  int read(void* buffer, int count) override;
  bool setPosition(std::int64_t p) override;
  std::int64_t getPosition() const override { return position; }
  std::int64_t getLength() const override { return static_cast<std::int64_t>(bytes.size()); }
  void close() override {}

  int largestRead = 0;

 private:
  std::string bytes;
  std::int64_t position = 0;
};

}  // namespace orvan::test
