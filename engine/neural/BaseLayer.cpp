/*
 * Supplies default behaviour for layer-graph nodes. Pushes are ignored, while latency queries and
 * ticks pass through the consumers. The bounds describe a layer whose output has its input's
 * shape, which keeps no state and costs nothing.
 */
#include "neural/BaseLayer.h"

#include <algorithm>

namespace orvan {

template <typename T>
BaseLayer<T>::BaseLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, LayerType type)
    : inputs{findLayer<T>(layers, stream->readString())}, type(type) {}

template <typename T>
bool BaseLayer<T>::push(const Tensor<T>&, BaseLayer*) {
  return false;
}

template <typename T>
int BaseLayer<T>::measureLatency(int rate) {
  int latency = 0;
  // The recursion ends at layers without consumers, which answer 0 unless they override this.
  for (BaseLayer* consumer : consumers) latency = std::max(latency, consumer->measureLatency(rate));
  return latency;
}

template <typename T>
void BaseLayer<T>::triggerForward() {
  for (BaseLayer* consumer : consumers) consumer->triggerForward();
}

template <typename T>
DimsBound BaseLayer<T>::boundOutputDims(const std::vector<DimsBound>& inputs) const {
  return largest(inputs);
}
template <typename T>
std::int64_t BaseLayer<T>::boundStateElements(const std::vector<DimsBound>&) const {
  return 0;
}

template <typename T>
SliceFlow BaseLayer<T>::boundFlow(const SliceFlow& input) const {
  return input;
}

template <typename T>
LayerWork BaseLayer<T>::boundWork(const std::vector<DimsBound>&) const {
  return {};
}

template <typename T>
bool BaseLayer<T>::pushToConsumers(const Tensor<T>& result) {
  bool reachedOutput = false;
  // The consumer is pushed before the OR, so every consumer still gets the result after one has
  // reached the output; putting reachedOutput first would short-circuit.
  for (BaseLayer* consumer : consumers) reachedOutput = consumer->push(result, this) || reachedOutput;
  return reachedOutput;
}

template class BaseLayer<float>;

}  // namespace orvan
