#include "neural/GraphChecks.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace orvan {

namespace {

// Graphs are pushed through recursively, one call per layer, on the caller's
// stack.
constexpr std::int64_t kMaxGraphDepth = 1024;
// Latency measurement and ticks walk every path from the input layer: the
// paths to any one layer, and the paths to all layers together (each a call),
// are bounded.
constexpr std::int64_t kMaxGraphPaths = std::int64_t{1} << 16;
constexpr std::int64_t kMaxGraphWalk = std::int64_t{1} << 20;
// Every layer keeps its result between frames (some a scratch tensor as
// well), and a few records can describe a graph whose results grow from layer
// to layer (concats of concats). Files whose layers would hold more than this
// for one frame, or more than this many times the frame itself, are refused.
constexpr std::int64_t kMaxFrameFloats = std::int64_t{1} << 27;
constexpr std::int64_t kMaxFrameGrowth = std::int64_t{1} << 14;

[[noreturn]] void refuse(const char* why) { throw std::runtime_error(why); }

// Refuses graphs too deep or too branched to run.
template <typename T>
void checkGraphSize(const std::vector<BaseLayer<T>*>& order) {
  struct Reach {
    std::int64_t depth = 0;
    std::int64_t paths = 0;
  };
  std::unordered_map<const BaseLayer<T>*, Reach> reach;
  reach[order.front()].paths = 1;
  std::int64_t walk = 0;
  for (const BaseLayer<T>* layer : order) {
    const Reach from = reach[layer];
    walk += from.paths;
    if (walk > kMaxGraphWalk) refuse("Layer graph is too large");
    for (const BaseLayer<T>* consumer : layer->consumers) {
      Reach& to = reach[consumer];
      to.depth = std::max(to.depth, from.depth + 1);
      to.paths = std::min(to.paths + from.paths, kMaxGraphPaths + 1);
      if (to.depth > kMaxGraphDepth || to.paths > kMaxGraphPaths) refuse("Layer graph is too large");
    }
  }
}

// Bounds what every layer holds after a frame of the given dims, from the
// input layer down.
template <typename T>
void checkFrameMemory(const std::vector<BaseLayer<T>*>& order, const DimsBound& frame) {
  std::unordered_map<const BaseLayer<T>*, DimsBound> outputOf{{order.front(), frame}};
  std::int64_t total = std::min(frame.elements(), kMaxFrameFloats + 1);
  std::vector<DimsBound> in;
  for (auto layer = order.begin() + 1; layer != order.end(); ++layer) {
    in.clear();
    for (const BaseLayer<T>* input : (*layer)->inputs) in.push_back(outputOf.at(input));
    const DimsBound out = (*layer)->boundOutputDims(in);
    const std::int64_t state = std::min((*layer)->boundStateElements(in), kMaxFrameFloats + 1);
    total = std::min(total + out.elements() + state, kMaxFrameFloats + 1);
    outputOf[*layer] = out;
  }
  const std::int64_t limit =
      std::min(kMaxFrameFloats, kMaxFrameGrowth * std::max<std::int64_t>(frame.elements(), 1));
  if (total > limit) refuse("Layer graph needs too much memory per frame");
}

// The layers that pass tensors on when the input layer is pushed: a
// single-input layer when its input does, a multi-input layer when all its
// inputs do (one without inputs never does). A multi-input layer fed by some
// inputs that deliver and some that never do would queue the former's slices
// with every frame, for ever: such graphs are refused.
template <typename T>
std::unordered_set<const BaseLayer<T>*> checkEveryQueueDrains(const std::vector<BaseLayer<T>*>& order) {
  std::unordered_set<const BaseLayer<T>*> delivering{order.front()};
  const auto delivers = [&](const BaseLayer<T>* layer) { return delivering.count(layer) != 0; };
  for (auto layer = order.begin() + 1; layer != order.end(); ++layer) {
    const std::vector<BaseLayer<T>*>& inputs = (*layer)->inputs;
    const bool all = std::all_of(inputs.begin(), inputs.end(), delivers);
    const bool any = std::any_of(inputs.begin(), inputs.end(), delivers);
    if (any && !all) refuse("A multi-input layer waits for an input that never delivers");
    if (any) delivering.insert(*layer);
  }
  return delivering;
}

}  // namespace

template <typename T>
void checkLoadedGraph(const std::vector<BaseLayer<T>*>& order, const DimsBound& frame,
                      const BaseLayer<T>& outputLayer) {
  checkGraphSize(order);
  checkFrameMemory(order, frame);
  const std::unordered_set<const BaseLayer<T>*> delivering = checkEveryQueueDrains(order);
  // An output that nothing ever reaches would leave a processor holding every
  // input frame while it waits for masks that never come.
  const bool fed = std::any_of(outputLayer.inputs.begin(), outputLayer.inputs.end(),
                               [&](const BaseLayer<T>* input) { return delivering.count(input) != 0; });
  if (!fed) refuse("Nothing reaches the output layer");
}

template void checkLoadedGraph<float>(const std::vector<BaseLayer<float>*>&, const DimsBound&,
                                      const BaseLayer<float>&);

}  // namespace orvan
