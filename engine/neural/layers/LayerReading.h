#pragma once
// Helpers shared by the layer kinds: reading a record body safely, taking a
// graph tensor's dims, and keeping latency arithmetic inside the int range.
//
// The BaseLayer reading constructor joins the input layer's consumers before
// the kind reads the rest of its record. When that rest turns out to be
// malformed the kind's constructor throws and the half-built layer is gone, so
// it must first leave every consumer list it joined: otherwise the input
// would keep a dangling pointer.

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "neural/BaseLayer.h"

namespace orvan {

// Runs readBody(); if it throws, removes layer from the consumers of every
// layer in layers and rethrows.
template <typename T, typename ReadBody>
void readRecordBody(const LayerMap& layers, BaseLayer<T>* layer, ReadBody&& readBody) {
  try {
    std::forward<ReadBody>(readBody)();
  } catch (...) {
    for (const auto& entry : layers) {
      if (const auto* owned = std::get_if<std::shared_ptr<BaseLayer<T>>>(&entry.second); owned && *owned)
        (*owned)->consumers.remove(layer);
    }
    throw;
  }
}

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

// A latency worked out in 64 bits; one that leaves the int range (a malformed
// model's strides and offsets) throws std::overflow_error, failing the load.
inline int checkedLatency(std::int64_t value) {
  if (value > INT_MAX || value < INT_MIN) throw std::overflow_error("Model latency leaves the int range");
  return static_cast<int>(value);
}

}  // namespace orvan
