#pragma once
// PlanWatch: holds what a model's layers actually pass on against what its
// plan says they will. While it lives, a counter sits at the end of every
// layer's consumers (it keeps nothing and accepts nothing, so the layers
// behave as they would without it) and counts the slices each layer passes
// on and the dims of each push. After every frame the counts must stay
// within each layer's planned flow and dims: a model that departs from its
// plan could cost more, or hold more, than the bounds it was admitted under.
//
// A frame ends when the input layer's counter, the last of its consumers,
// receives the frame: by then the whole graph has run on it. The creation
// probe watches every model it probes; tests and the fuzz targets watch
// models over longer streams, also inside a running processor. Frames may
// run on any one thread at a time; the model must outlive the watch.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "neural/NeuralModel.h"

namespace orvan {

class PlanWatch {
 public:
  // Joins a counter to every layer of model's graph (the output layer aside).
  explicit PlanWatch(NeuralModel<float>& model);
  ~PlanWatch();
  PlanWatch(const PlanWatch&) = delete;
  PlanWatch& operator=(const PlanWatch&) = delete;

  // Empty while every layer has kept to its plan; else what the first
  // departure was (the layer and what it did).
  const std::string& departure() const { return firstDeparture; }
  // Whether every layer whose plan has it pass slices on has passed one on.
  bool everyLayerDelivered() const;

 private:
  class Counter;
  // Checks every layer's count so far against its plan, after frames frames.
  void endFrame(std::int64_t frames);
  std::vector<std::unique_ptr<Counter>> counters;
  std::string firstDeparture;
};

}  // namespace orvan
