#pragma once
// ModelPlan: what a model's graph will do once frames flow, worked out from
// its records when the model loads, before the first frame runs. For every
// layer: the dims of what it passes on, how many slices it passes on per
// frame (and how far ahead of or behind that rate it may run), what that
// costs in multiply-add equivalents, and the floats it keeps between frames.
// The graph checks, the creation probe and the processor's bounds all read
// it, so a model's cost is known, and bounded, before any audio flows.
//
// A frame is one push of the packed spectrum [1, features, columns] into the
// input layer; every push inside the graph then carries one slice.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "neural/BaseLayer.h"
#include "neural/LayerBounds.h"

namespace orvan {

struct LayerPlan {
  const BaseLayer<float>* layer = nullptr;  // not owned
  DimsBound output;                         // each push it makes
  SliceFlow flow;                           // what it passes on
  double ticksIn = 0.0;                     // ticks reaching it per frame
  double workPerFrame = 0.0;                // multiply-add equivalents per frame, in the long run
  // Floats it holds between frames: its result, its state and its queues (a
  // queue never holds more than its input's lead plus the layer's lag).
  std::int64_t keptElements = 0;
};

class ModelPlan {
 public:
  // The plan of an input layer feeding the output layer, for frames without
  // dims (no layer pointers): what a model is until a graph is planned.
  ModelPlan();
  // Plans the graph of order (the input layer first, then each layer after its
  // inputs) fed frames of frame's dims, ending in outputLayer (whose one input
  // must be in order; it need not be connected yet). Throws
  // std::runtime_error for a multi-input layer whose inputs pass slices on at
  // different rates, or some never and some always: one of its queues would
  // grow with every frame. Also for a rate out of SliceRate's range.
  ModelPlan(const std::vector<BaseLayer<float>*>& order, const DimsBound& frame,
            const BaseLayer<float>& outputLayer);

  // Every layer's plan in graph order, the input layer first and the output
  // layer last.
  const std::vector<LayerPlan>& layers() const { return plans; }
  // The plan of layer, or null for a layer not in the graph.
  const LayerPlan* find(const BaseLayer<float>* layer) const;
  // The output layer's plan: its flow is what reaches the model's output.
  const LayerPlan& output() const { return plans.back(); }
  const DimsBound& frame() const { return plans.front().output; }

  // Multiply-add equivalents per frame, every layer's together.
  double workPerFrame() const { return totalWork; }
  // Floats every layer holds together, the frame and the joined output
  // included (saturating at 2^62).
  std::int64_t keptElements() const { return totalKept; }
  // Frames after which every layer that ever passes a slice on has done so
  // (and the output has received one); 0 when nothing ever reaches the
  // output. Saturates at 2^62.
  std::int64_t framesUntilEveryLayerDelivers() const;

 private:
  void addTotals(const LayerPlan& plan);

  std::vector<LayerPlan> plans;
  std::unordered_map<const BaseLayer<float>*, std::size_t> positions;  // into plans
  double totalWork = 0.0;
  std::int64_t totalKept = 0;
};

}  // namespace orvan
