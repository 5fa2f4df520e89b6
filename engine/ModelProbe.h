#pragma once
// ModelProbe: runs a freshly loaded model on frames of zeros before any audio
// flows, so that what would fail in the audio path fails at creation instead.
//
// Every layer checks the shape of what it receives, and in a stream each layer
// receives the same shape on every frame (the packed input has one shape), so a
// layer that has taken one frame takes them all. run() pushes frames until the
// model's first output has arrived and every layer that will ever pass a
// tensor on has done so (by the frame its plan says), then as many frames
// again and one more (so that a stride's pattern is seen twice and held-back
// frames flow at their steady rate), checks each output spectrum against the
// bus channels the model declares and every layer against its plan
// (PlanWatch), and resets the model. The frame step of a model it accepts
// then throws nothing but std::bad_alloc, and keeps to its plan.
// Runs on the caller's thread, at creation only: it allocates freely.

#include <cstdint>

#include "neural/NeuralModel.h"

namespace orvan {

class ModelProbe {
 public:
  // The frames run() pushes at most into model: twice what its plan needs
  // for every layer to deliver, and one more.
  static std::int64_t framesFor(const NeuralModel<float>& model);

  // Probes model, which was loaded and not used since. False, without a frame
  // run, when framesFor(model) frames would cost more than workBudget
  // multiply-add equivalents by its plan; false too when a frame throws, an
  // output spectrum has fewer than busChannels channels, no output has arrived
  // after lastOutputFrame frames, or a layer departs from its plan. The model
  // is reset either way. Never throws.
  static bool run(NeuralModel<float>& model, int busChannels, std::int64_t lastOutputFrame,
                  double workBudget);
};

}  // namespace orvan
