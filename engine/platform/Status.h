#pragma once
// Result codes of the platform layer and the backend's public name.
// 0 is success, positive values are warnings, negative values are errors.

namespace orvan::platform {

// The name this backend goes by in error messages and in
// orvanGetVectorArithmeticWrapperName.
inline constexpr const char* kBackendName = "Orvan Vector Library";

enum class Status : int {
  ok = 0,
  nullPointer = -8,
  sizeError = -6,
  badArgument = -5,
};

// A short English description of a status, e.g. "Null pointer error".
const char* statusText(Status status) noexcept;

}  // namespace orvan::platform
