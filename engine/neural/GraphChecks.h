#pragma once
// GraphChecks: the bounds a graph read from a model file must keep before a
// frame may run through it. A frame's work is one call per path through the
// graph, on the caller's stack, and every layer keeps its results between
// frames, so a file could otherwise ask for unbounded time, stack or memory
// per frame, or for a multi-input layer whose queues grow for ever.

#include <vector>

#include "neural/BaseLayer.h"

namespace orvan {

// Checks the graph of order: the input layer first, then every layer read
// from the file, each after its inputs (file order). frame bounds the input
// layer's pushes (the packed frame); outputLayer names its one input and is
// not connected yet. Throws std::runtime_error when the graph is too deep or
// branched, needs too much memory per frame, has a multi-input layer that
// waits for an input that never delivers, or feeds its output from a layer
// that never delivers.
template <typename T>
void checkLoadedGraph(const std::vector<BaseLayer<T>*>& order, const DimsBound& frame,
                      const BaseLayer<T>& outputLayer);

extern template void checkLoadedGraph<float>(const std::vector<BaseLayer<float>*>&, const DimsBound&,
                                             const BaseLayer<float>&);

}  // namespace orvan
