/*
 * Throws the two standard exceptions declared in the header, each with its fixed message text.
 */
#include "DspCore/StandardErrors.h"

#include <stdexcept>

namespace orvan {

void throwNegativeSize() { throw std::length_error("cannot create std::vector larger than max_size()"); }

void throwNullString() { throw std::logic_error("basic_string: construction from null is not valid"); }

}  // namespace orvan
