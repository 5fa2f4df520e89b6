#include "neural/GraphChecks.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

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
// Every layer keeps its result between frames (some a ring of past slices or
// queued slices as well), and a few records can describe a graph whose
// results grow from layer to layer (concats of concats). Files whose layers
// would hold more than this in all, or more than this many times the frame
// itself, are refused.
constexpr std::int64_t kMaxKeptFloats = std::int64_t{1} << 27;
constexpr std::int64_t kMaxKeptGrowth = std::int64_t{1} << 15;

[[noreturn]] void refuse(const char* why) { throw std::runtime_error(why); }

// Refuses graphs too deep or too branched to run.
void checkGraphSize(const std::vector<BaseLayer<float>*>& order) {
  struct Reach {
    std::int64_t depth = 0;
    std::int64_t paths = 0;
  };
  std::unordered_map<const BaseLayer<float>*, Reach> reach;
  reach[order.front()].paths = 1;
  std::int64_t walk = 0;
  for (const BaseLayer<float>* layer : order) {
    const Reach from = reach[layer];
    walk += from.paths;
    if (walk > kMaxGraphWalk) refuse("Layer graph is too large");
    for (const BaseLayer<float>* consumer : layer->consumers) {
      Reach& to = reach[consumer];
      to.depth = std::max(to.depth, from.depth + 1);
      to.paths = std::min(to.paths + from.paths, kMaxGraphPaths + 1);
      if (to.depth > kMaxGraphDepth || to.paths > kMaxGraphPaths) refuse("Layer graph is too large");
    }
  }
}

}  // namespace

void checkLoadedGraph(const std::vector<BaseLayer<float>*>& order, const ModelPlan& plan) {
  checkGraphSize(order);
  const std::int64_t limit =
      std::min(kMaxKeptFloats, kMaxKeptGrowth * std::max<std::int64_t>(plan.frame().elements(), 1));
  if (plan.keptElements() > limit) refuse("Layer graph needs too much memory");
  // An output that nothing ever reaches would leave a processor holding every
  // input frame while it waits for masks that never come.
  if (plan.output().flow.rate.isZero()) refuse("Nothing reaches the output layer");
}

}  // namespace orvan
