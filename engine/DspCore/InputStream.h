#pragma once
// InputStream: a BinaryInputStream that also reads length-prefixed strings.

#include <string>

#include "DspCore/BinaryInputStream.h"

namespace orvan {

class InputStream : public BinaryInputStream {
 public:
  // Reads a signed 32-bit little-endian length and then that many bytes. Zero
  // bytes stay in the string; bytes the stream does not deliver read as 0.
  // A negative length throws std::length_error.
  std::string readString();
};

}  // namespace orvan
