#include "DspCore/InputStream.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "DspCore/StandardErrors.h"

namespace orvan {

std::string InputStream::readString() {
  std::int32_t length = 0;
  read(&length, sizeof length);
  if (length < 0) throwNegativeSize();

  // The buffer grows with the bytes that arrive, so a stream that stops early
  // (or throws, as the model reader's stream does) never costs memory for a
  // length it cannot back.
  constexpr int kChunk = 1 << 16;
  std::string text;
  while (static_cast<std::int32_t>(text.size()) < length) {
    const int at = static_cast<int>(text.size());
    const int wanted = std::min(kChunk, length - at);
    text.resize(static_cast<std::size_t>(at + wanted), '\0');
    if (read(&text[static_cast<std::size_t>(at)], wanted) < wanted) {
      text.resize(static_cast<std::size_t>(length), '\0');
      break;
    }
  }
  return text;
}

}  // namespace orvan
