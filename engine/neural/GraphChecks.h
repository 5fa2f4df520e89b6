#pragma once
// GraphChecks: the bounds a graph read from a model file must keep before a
// frame may run through it. A frame's work is one call per path through the
// graph, on the caller's stack, and every layer keeps its results between
// frames, so a file could otherwise ask for unbounded time, stack or memory
// per frame.

#include <vector>

#include "neural/BaseLayer.h"
#include "neural/ModelPlan.h"

namespace orvan {

// Checks the graph of order (the input layer first, then every layer read
// from the file, each after its inputs) against its plan. Throws
// std::runtime_error when the graph is too deep or branched, keeps too much
// memory, or nothing ever reaches its output.
void checkLoadedGraph(const std::vector<BaseLayer<float>*>& order, const ModelPlan& plan);

}  // namespace orvan
