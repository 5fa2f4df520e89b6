#include "neural/ModelPlan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "neural/BaseQueuedLayer.h"

namespace orvan {

namespace {

using Layer = BaseLayer<float>;

constexpr std::int64_t kCeiling = std::int64_t{1} << 62;

// Both at most kCeiling and not negative.
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) { return a > kCeiling - b ? kCeiling : a + b; }

std::int64_t saturated(double value) {
  return value >= static_cast<double>(kCeiling) ? kCeiling : static_cast<std::int64_t>(value);
}

// A push or a tick: a virtual call and the checks every layer makes.
const Work kOneCall{0.0, 0.0, 0.0, 1.0};

// The stream a multi-input layer fires on: one complete set per slice of its
// slowest input, so its inputs must agree on the rate exactly.
SliceFlow joined(const std::vector<SliceFlow>& inputs) {
  if (inputs.empty()) return SliceFlow{{0, 1}, 0.0, 0.0, 0.0};
  SliceFlow flow = inputs.front();
  for (const SliceFlow& in : inputs) {
    if (in.rate.isZero() != flow.rate.isZero())
      throw std::runtime_error("A multi-input layer waits for an input that never delivers");
    if (in.rate != flow.rate)
      throw std::runtime_error("A multi-input layer's inputs deliver slices at different rates");
    flow.lead = std::min(flow.lead, in.lead);
    flow.lag = std::max(flow.lag, in.lag);
  }
  flow.ticks = 0.0;
  for (const SliceFlow& in : inputs) flow.ticks += in.ticks;
  return flow;
}

// Slices each input's queue may hold between frames: the layer has fired as
// often as its slowest input has delivered, input i runs at most its lead
// ahead of the rate, and every other input at most its lag behind. A record
// may name tens of thousands of inputs, so the largest lag other than input
// i's own comes from the two largest.
std::vector<std::int64_t> queuedSlices(const std::vector<SliceFlow>& inputs) {
  double first = 0.0, second = 0.0;
  std::size_t firstAt = inputs.size();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k].lag > first || firstAt == inputs.size()) {
      second = firstAt == inputs.size() ? 0.0 : first;
      first = inputs[k].lag;
      firstAt = k;
    } else {
      second = std::max(second, inputs[k].lag);
    }
  }
  std::vector<std::int64_t> slices;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    slices.push_back(saturated(std::floor(inputs[i].lead + (i == firstAt ? second : first))));
  return slices;
}

}  // namespace

ModelPlan::ModelPlan() : plans(2) {}

ModelPlan::ModelPlan(const std::vector<Layer*>& order, const DimsBound& frame, const Layer& outputLayer) {
  std::unordered_map<const Layer*, std::size_t>& index = positions;
  LayerPlan input;
  input.layer = order.front();
  input.output = frame;
  input.keptElements = frame.elements();  // the packed frame, kept by the model
  plans.push_back(input);
  index[order.front()] = 0;

  std::vector<DimsBound> dims;
  std::vector<SliceFlow> flows;
  const auto gather = [&](const Layer& layer) {
    dims.clear();
    flows.clear();
    for (const Layer* in : layer.inputs) {
      const LayerPlan& from = plans.at(index.at(in));
      dims.push_back(from.output);
      flows.push_back(from.flow);
    }
  };
  // What the pushes that reach a layer cost it: each input's slices (a
  // call each, and the layer's own work per slice), and the ticks.
  const auto arrivals = [&](LayerPlan& plan, const Work& eachInput) {
    double slicesIn = 0.0;
    for (const SliceFlow& in : flows) slicesIn += in.rate.value();
    plan.workPerFrame += ((eachInput + kOneCall) * slicesIn + kOneCall * plan.ticksIn).price();
  };

  for (auto it = order.begin() + 1; it != order.end(); ++it) {
    const Layer& layer = **it;
    gather(layer);
    LayerPlan plan;
    plan.layer = &layer;
    const auto* queued = dynamic_cast<const BaseQueuedLayer<float>*>(&layer);
    const SliceFlow in = queued != nullptr || flows.size() != 1 ? joined(flows) : flows.front();
    plan.ticksIn = in.ticks;
    plan.flow = layer.boundFlow(in);
    plan.output = layer.boundOutputDims(dims);
    const LayerWork work = layer.boundWork(dims);
    arrivals(plan, work.eachInput);
    plan.workPerFrame += (work.eachOutput * plan.flow.rate.value()).price();

    plan.keptElements = saturatedAdd(plan.output.elements(), layer.boundStateElements(dims));
    if (queued != nullptr) {
      // The slice every arrival is copied through, and the queues.
      plan.keptElements = saturatedAdd(
          plan.keptElements, DimsBound{1, largest(dims).features, largest(dims).columns}.elements());
      const std::vector<std::int64_t> backlog = queuedSlices(flows);
      for (std::size_t i = 0; i < flows.size(); ++i) {
        const DimsBound slice{1, dims[i].features, dims[i].columns};
        const std::int64_t slices = backlog[i];
        if (slices == 0) continue;
        plan.keptElements = saturatedAdd(
            plan.keptElements, slice.elements() > kCeiling / slices ? kCeiling : slice.elements() * slices);
      }
    }
    index[&layer] = plans.size();
    plans.push_back(plan);
  }

  // The output layer collects a frame's slices, and the model joins them.
  gather(outputLayer);
  LayerPlan output;
  output.layer = &outputLayer;
  output.flow = flows.empty() ? SliceFlow{{0, 1}, 0.0, 0.0, 0.0} : flows.front();
  output.ticksIn = output.flow.ticks;
  output.output = largest(dims);
  const double slice = static_cast<double>(output.output.elements());
  arrivals(output, Work{0.0, 2.0 * slice, 0.0, 0.0});
  // Per frame, at most the rate plus the lead and the lag: the model joins
  // them, and all but the last are copies their producer detached from.
  const double perFrame = output.flow.rate.isZero()
                              ? 0.0
                              : std::ceil(output.flow.rate.value() + output.flow.lead + output.flow.lag);
  output.keptElements = saturated(std::max(0.0, 2.0 * perFrame - 1.0) * slice);
  index[&outputLayer] = plans.size();
  plans.push_back(output);

  for (const LayerPlan& plan : plans) addTotals(plan);
}

void ModelPlan::addTotals(const LayerPlan& plan) {
  totalWork += plan.workPerFrame;
  totalKept = saturatedAdd(totalKept, plan.keptElements);
}

const LayerPlan* ModelPlan::find(const Layer* layer) const {
  const auto it = positions.find(layer);
  return it == positions.end() ? nullptr : &plans[it->second];
}

std::int64_t ModelPlan::framesUntilEveryLayerDelivers() const {
  if (output().flow.rate.isZero()) return 0;
  double frames = 1.0;
  for (const LayerPlan& plan : plans) {
    const double rate = plan.flow.rate.value();
    if (rate > 0.0) frames = std::max(frames, std::ceil((1.0 + plan.flow.lag) / rate));
  }
  return saturated(frames);
}

}  // namespace orvan
