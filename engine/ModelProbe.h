#pragma once
// ModelProbe: runs a freshly loaded model on frames of zeros before any audio
// flows, so that what would fail in the audio path fails at creation instead.
//
// Every layer checks the shape of what it receives, and in a stream each layer
// receives the same shape on every frame (the packed input has one shape), so a
// layer that has taken one frame takes them all. run() pushes frames until the
// model's first output has arrived and every layer that will ever pass a
// tensor on has done so, then as many frames again and one more (so that a
// stride's pattern is seen twice and held-back frames flow at their steady
// rate), checks each output spectrum against the bus
// channels the model declares, measures what a frame costs and resets the
// model. The frame step of a model it accepts then throws nothing but
// std::bad_alloc.
// Runs on the caller's thread, at creation only: it allocates freely.

#include <cstdint>
#include <optional>

#include "neural/NeuralModel.h"

namespace orvan {

class ModelProbe {
 public:
  // What one frame of a model costs, as measured while probing.
  struct FrameCost {
    // Values the graph produces in a frame: the packed input and every
    // layer's results, each layer counted with the most it passed on in one
    // probed frame.
    std::int64_t graphValues = 0;
    // The most spectra one frame's output unpacked into, and their channels.
    std::int64_t outputSpectra = 0;
    std::int64_t outputChannels = 0;

    // Complex values of one frame's unpacked spectra at the given bin count.
    std::int64_t unpackedValues(int bins) const { return outputSpectra * outputChannels * bins; }
    // Everything a frame produces at the given bin count.
    std::int64_t values(int bins) const { return graphValues + unpackedValues(bins); }
  };

  // Probes model, which was loaded and not used since: at most maxFrames
  // frames, giving up once they have produced more than maxValues values in
  // all. Every output spectrum must have at least busChannels channels. The
  // cost of a frame, or nothing when the model fails (a throw, an output too
  // narrow, no output or a layer that never passed a tensor on within the
  // frames, too many values). The model is reset either way. Never throws.
  static std::optional<FrameCost> run(NeuralModel<float>& model, int busChannels, int maxFrames,
                                      std::int64_t maxValues);
};

}  // namespace orvan
