#include "ModelProbe.h"

#include <algorithm>
#include <complex>
#include <exception>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace orvan {

namespace {

using Layer = BaseLayer<float>;

// Joins the end of one layer's consumers for the probe's length and counts
// what that layer passes on. It keeps nothing and answers false, so the
// layer's own consumers and results are as they would be without it.
class DeliveryCounter : public Layer {
 public:
  explicit DeliveryCounter(Layer* layer) : Layer(LayerType::output), layer(layer) {
    layer->consumers.push_back(this);
  }
  ~DeliveryCounter() override { layer->consumers.remove(this); }

  bool push(const Tensor<float>& tensor, Layer*) override {
    thisFrame += tensor.getElementCount();
    delivered = true;
    return false;
  }
  // Ends a frame: keeps the most values seen in one frame.
  void endFrame() {
    most = std::max(most, thisFrame);
    thisFrame = 0;
  }

  Layer* const layer;
  bool delivered = false;
  std::int64_t thisFrame = 0;
  std::int64_t most = 0;
};

// The layers that pass tensors on sooner or later once frames are pushed: the
// input layer, and any layer all of whose inputs do (a single-input layer has
// one; a multi-input layer fires only when each input has delivered, and one
// without inputs never does). The output layer passes nothing on and is left
// out.
std::vector<Layer*> eventualDeliverers(const NeuralModel<float>& model) {
  std::unordered_map<const Layer*, std::size_t> deliveringInputs;
  std::vector<Layer*> deliverers{model.inputLayer().get()};
  for (std::size_t i = 0; i < deliverers.size(); ++i) {
    for (Layer* consumer : deliverers[i]->consumers) {
      if (consumer != model.outputLayer().get() && ++deliveringInputs[consumer] == consumer->inputs.size())
        deliverers.push_back(consumer);
    }
  }
  return deliverers;
}

}  // namespace

std::optional<ModelProbe::FrameCost> ModelProbe::run(NeuralModel<float>& model, int busChannels,
                                                     int maxFrames, std::int64_t maxValues) {
  std::optional<FrameCost> cost;
  try {
    std::vector<std::unique_ptr<DeliveryCounter>> counters;
    for (Layer* layer : eventualDeliverers(model))
      counters.push_back(std::make_unique<DeliveryCounter>(layer));

    // Zeros in one bin: packing fills the rest of the packed shape with zeros
    // too, and the host's bin count matters only to the unpacked size, which
    // the processor checks against each host format.
    const ComplexSignal32 zeros(model.header().numOfInputChannels, 1, std::complex<float>(0.0f, 0.0f));
    FrameCost measured;
    bool outputArrived = false;
    // Once every layer has delivered, as many frames again and one more: a
    // stride's pattern shows twice, and frames that upsampling layers hold
    // back come out at their steady rate.
    int lastFrame = -1;
    std::int64_t spent = 0;
    for (int frame = 0; frame < maxFrames && spent <= maxValues && (lastFrame < 0 || frame <= lastFrame);
         ++frame) {
      const std::vector<ComplexSignal32> spectra = model.process(zeros);
      for (const ComplexSignal32& spectrum : spectra) {
        if (spectrum.getNumChannels() < busChannels) throw std::invalid_argument("output too narrow");
      }
      if (!spectra.empty()) {
        outputArrived = true;
        measured.outputSpectra = std::max<std::int64_t>(measured.outputSpectra, spectra.size());
        measured.outputChannels = spectra.front().getNumChannels();
      }
      bool allDelivered = true;
      for (const auto& counter : counters) {
        spent += counter->thisFrame;
        counter->endFrame();
        allDelivered = allDelivered && counter->delivered;
      }
      if (lastFrame < 0 && outputArrived && allDelivered) lastFrame = 2 * frame + 2;
    }
    if (lastFrame >= 0 && spent <= maxValues) {
      for (const auto& counter : counters) measured.graphValues += counter->most;
      cost = measured;
    }
  } catch (const std::exception&) {
    cost.reset();
  }
  try {
    model.resetState();
  } catch (const std::exception&) {
    cost.reset();
  }
  return cost;
}

}  // namespace orvan
