#pragma once
// OutputStream: the library's writable stream type.

#include "DspCore/BinaryOutputStream.h"

namespace orvan {

class OutputStream : public BinaryOutputStream {};

}  // namespace orvan
