#pragma once
// isSoleOwner: the copy-on-write test of signals and tensors. A block may be
// written in place only when no other owner is left, and the write must come
// after every read that an owner on another thread made before it let go.
//
// use_count() alone is a relaxed load: a count of 1 says the others have let
// go but does not order this thread's coming writes after their reads. Their
// release is an acquire-release decrement of the same count, so the test takes
// a reference of its own: that increment is an acquire-release read-modify-
// write of the count (libstdc++), which reads the latest count and so
// synchronises with every earlier release. A count of 2 then means this owner
// and the probe alone. Nobody else can join in between: a new owner needs an
// existing one to copy from, and every existing one belongs to the caller.

#include <memory>

namespace orvan {

template <typename T>
bool isSoleOwner(const std::shared_ptr<T>& block) {
  if (block.use_count() != 1) return false;
  const std::shared_ptr<T> probe = block;
  return probe.use_count() == 2;
}

}  // namespace orvan
