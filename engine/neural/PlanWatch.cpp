/*
 * Checks at run time that each layer's pushes stay within what its ModelPlan entry allows. Each
 * Counter sits among one layer's consumers and tallies the slices and dims of every push. The
 * input layer's counter also ends the frame: its slice count is the number of frames so far, and
 * it makes every counter compare its tally with its flow.
 */
#include "neural/PlanWatch.h"

#include <algorithm>

namespace orvan {

namespace {

// Room for rounding in the planned bounds, which are worked out in doubles.
constexpr double kSlack = 1e-6;

}  // namespace

class PlanWatch::Counter : public BaseLayer<float> {
 public:
  // frameEnd: the watch, for the input layer's counter.
  Counter(BaseLayer<float>& layer, const LayerPlan& plan, std::string name, std::string& departure,
          PlanWatch* frameEnd)
      : BaseLayer<float>(LayerType::output),
        layer(layer),
        plan(plan),
        name(std::move(name)),
        departure(departure),
        frameEnd(frameEnd) {
    // Appended last, so it runs after the layer's other consumers; for the input layer, the whole
    // graph has then handled the frame.
    layer.consumers.push_back(this);
  }
  // Without this, the layer would keep a pointer to a destroyed counter.
  ~Counter() override { layer.consumers.remove(this); }

  bool push(const Tensor<float>& tensor, BaseLayer<float>*) override {
    const std::vector<int>& shape = tensor.shape;
    if (shape.size() == 3) {
      slices += shape[0];
      if (shape[0] > plan.output.slices || shape[1] > plan.output.features || shape[2] > plan.output.columns)
        depart("pushed a tensor larger than its planned dims");
    }
    // Each frame pushes one slice into the input layer, so after 3 frames slices is 3.
    if (frameEnd != nullptr) frameEnd->endFrame(slices);
    return false;
  }

  void endFrame(std::int64_t frames) {
    const double n = static_cast<double>(frames);
    const double count = static_cast<double>(slices);
    const SliceFlow& flow = plan.flow;
    // With rate 0.5 and lead 1, after 4 frames at most 0.5 * 4 + 1 = 3 slices may have passed.
    if (count > flow.rate.value() * n + flow.lead + kSlack) depart("passed on more slices than planned");
    if (count < flow.rate.value() * n - flow.lag - kSlack) depart("passed on fewer slices than planned");
  }

  bool delivered() const { return plan.flow.rate.isZero() || slices > 0; }

 private:
  void depart(const char* what) {
    // Only the first departure is recorded; later ones leave it unchanged.
    if (departure.empty()) departure = "layer \"" + name + "\" " + what;
  }

  BaseLayer<float>& layer;
  const LayerPlan& plan;
  const std::string name;
  std::string& departure;
  PlanWatch* const frameEnd;
  std::int64_t slices = 0;
};

PlanWatch::PlanWatch(NeuralModel<float>& model) {
  for (const auto& [name, layer] : model.layers()) {
    // The output layer gets no counter.
    if (layer == model.outputLayer()) continue;
    const bool input = layer == model.inputLayer();
    // Layers that have no plan get no counter.
    if (const LayerPlan* plan = model.plan().find(layer.get()))
      counters.push_back(
          std::make_unique<Counter>(*layer, *plan, name, firstDeparture, input ? this : nullptr));
  }
}

PlanWatch::~PlanWatch() = default;

void PlanWatch::endFrame(std::int64_t frames) {
  for (const auto& counter : counters) counter->endFrame(frames);
}

bool PlanWatch::everyLayerDelivered() const {
  return std::all_of(counters.begin(), counters.end(), [](const auto& c) { return c->delivered(); });
}

}  // namespace orvan
