#pragma once
// Helpers shared by the layer kinds: taking a graph tensor's dims, and
// keeping latency arithmetic inside the int range.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvan {

// The dims of a graph tensor [slices, features, columns].
struct GraphDims {
  int slices = 0;
  int features = 0;
  int columns = 0;
};

// The dims of shape; all 0 for a tensor without dims. Any rank but 0 and 3
// throws std::invalid_argument naming the layer kind.
inline GraphDims graphDims(const std::vector<int>& shape, const char* kind) {
  if (shape.empty()) return {};
  if (shape.size() != 3)
    throw std::invalid_argument(std::string(kind) +
                                " takes tensors of three dims [slices, features, columns]");
  return {shape[0], shape[1], shape[2]};
}

// The bins of a frequency convolution whose kernel lies wholly inside the
// frame: bin i's kernel of kernelLength taps starts at i * stride - pad in a
// frame of frameLength rows, for i < count. They are the run [first, end);
// the bins before and after it reach past an edge.
struct InsideBins {
  int first = 0;
  int end = 0;
};
inline InsideBins binsInside(int count, int kernelLength, int stride, int frameLength) {
  const int pad = (kernelLength - stride) / 2;
  const int first = std::min(count, (std::max(pad, 0) + stride - 1) / stride);
  const int lastStart = frameLength - kernelLength + pad;  // i * stride may reach this
  const int end = lastStart < 0 ? first : std::max(first, std::min(count, lastStart / stride + 1));
  return {first, end};
}

// A latency worked out in 64 bits; one that leaves the int range (a malformed
// model's strides and offsets) throws std::overflow_error, failing the load.
inline int checkedLatency(std::int64_t value) {
  if (value > INT_MAX || value < INT_MIN) throw std::overflow_error("Model latency leaves the int range");
  return static_cast<int>(value);
}

}  // namespace orvan
