#include "ModelProbe.h"

#include <algorithm>
#include <complex>
#include <exception>
#include <vector>

#include "neural/PlanWatch.h"

namespace orvan {

std::int64_t ModelProbe::framesFor(const NeuralModel<float>& model) {
  const std::int64_t frames = model.plan().framesUntilEveryLayerDelivers();
  return frames > (std::int64_t{1} << 40) ? frames : 2 * frames + 1;
}

bool ModelProbe::run(NeuralModel<float>& model, int busChannels, std::int64_t lastOutputFrame,
                     double workBudget) {
  const std::int64_t maxFrames = framesFor(model);
  if (static_cast<double>(maxFrames) * model.plan().workPerFrame() > workBudget) return false;
  bool accepted = false;
  try {
    PlanWatch watch(model);
    // Zeros in one bin: packing fills the rest of the packed shape with zeros
    // too, and the host's bin count matters only to the unpacked size, which
    // the processor bounds at each host format.
    const ComplexSignal32 zeros(model.header().numOfInputChannels, 1, std::complex<float>(0.0f, 0.0f));
    std::vector<ComplexSignal32> spectra;
    bool outputArrived = false;
    std::int64_t lastFrame = -1;
    for (std::int64_t frame = 0; frame < maxFrames && (lastFrame < 0 || frame <= lastFrame); ++frame) {
      model.process(zeros, spectra);
      for (const ComplexSignal32& spectrum : spectra) {
        if (spectrum.getNumChannels() < busChannels) throw std::invalid_argument("output too narrow");
      }
      outputArrived = outputArrived || !spectra.empty();
      if (!outputArrived && frame + 1 >= lastOutputFrame) break;
      if (!watch.departure().empty()) break;
      // Once every layer has delivered, as many frames again and one more: a
      // stride's pattern shows twice, and frames that upsampling layers hold
      // back come out at their steady rate.
      if (lastFrame < 0 && outputArrived && watch.everyLayerDelivered()) lastFrame = 2 * frame + 2;
    }
    accepted = lastFrame >= 0 && watch.departure().empty();
  } catch (const std::exception&) {
    accepted = false;
  }
  try {
    model.resetState();
  } catch (const std::exception&) {
    accepted = false;
  }
  return accepted;
}

}  // namespace orvan
