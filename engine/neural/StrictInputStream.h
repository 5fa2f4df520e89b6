#pragma once
// StrictInputStream: an InputStream over another one in which every read must
// deliver all the bytes it asks for; a short read throws std::runtime_error.
// The model reader reads a file through one, so a file that ends early fails
// the load wherever it ends, in the header or inside any record body.
//
// readValue and readBytes are the typed reads that record readers use; they
// check the count themselves, so they are safe on any stream.

#include <cstdint>
#include <memory>
#include <type_traits>

#include "DspCore/InputStream.h"

namespace orvan {

class StrictInputStream : public InputStream {
 public:
  explicit StrictInputStream(std::shared_ptr<InputStream> source) : source(std::move(source)) {}

  // Throws std::runtime_error unless count bytes arrive.
  int read(void* buffer, int count) override;
  bool setPosition(std::int64_t position) override { return source->setPosition(position); }
  std::int64_t getPosition() const override { return source->getPosition(); }
  std::int64_t getLength() const override { return source->getLength(); }
  bool canSeek() const override { return source->canSeek(); }
  void close() override { source->close(); }

 private:
  std::shared_ptr<InputStream> source;
};

// Reads exactly count bytes; throws std::runtime_error when the stream ends first.
void readBytes(InputStream& stream, void* buffer, int count);

// Reads one value in the stream's (little-endian) byte order.
template <typename V>
V readValue(InputStream& stream) {
  static_assert(std::is_arithmetic_v<V>, "readValue reads numbers");
  V value{};
  readBytes(stream, &value, static_cast<int>(sizeof(V)));
  return value;
}

// Bytes between the stream's position and its end; 0 when it cannot tell.
// Readers compare a record's claimed size with it before they allocate.
std::int64_t bytesLeft(const InputStream& stream);

}  // namespace orvan
