#pragma once
// The standard library's own errors, for the inputs whose refusal the
// interface documents as the one a container or string would throw: a C++
// host catches the same type with the same text whether the library builds
// the container or checks first.

namespace orvan {

// std::length_error("cannot create std::vector larger than max_size()"), as a
// vector resized to a negative count throws.
[[noreturn]] void throwNegativeSize();
// std::logic_error("basic_string: construction from null is not valid"), as a
// string made from a null pointer throws.
[[noreturn]] void throwNullString();

}  // namespace orvan
