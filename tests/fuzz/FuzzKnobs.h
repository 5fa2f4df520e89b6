#pragma once
// The fuzzers' inputs are model files with a few bytes of their own appended.
// The reader ignores whatever follows a file's output record, so those last
// bytes steer a run (spectrum size, tensor dims, host formats, block sizes)
// without changing what loads. Knobs reads them backwards from the end; once
// they run out every knob reads 0.

#include <cstddef>
#include <cstdint>

namespace orvan::fuzz {

// Bytes the seed writer appends after every seed model.
constexpr int kKnobBytes = 24;

class Knobs {
 public:
  Knobs(const std::uint8_t* data, std::size_t size) : data(data), left(size) {}

  // A value in [0, range) (0 for a range below 2).
  int below(int range) {
    const int byte = left > 0 ? data[--left] : 0;
    return range > 1 ? byte % range : 0;
  }
  // A value in [low, high].
  int between(int low, int high) { return low + below(high - low + 1); }
  bool flag() { return below(2) == 1; }

 private:
  const std::uint8_t* data;
  std::size_t left;
};

}  // namespace orvan::fuzz
