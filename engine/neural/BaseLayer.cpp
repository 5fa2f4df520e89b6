#include "neural/BaseLayer.h"

#include <algorithm>

namespace orvan {

template <typename T>
BaseLayer<T>::BaseLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, LayerType type)
    : type(type) {
  BaseLayer* input = findLayer<T>(layers, stream->readString());
  input->consumers.push_back(this);
}

template <typename T>
bool BaseLayer<T>::push(const Tensor<T>&, BaseLayer*) {
  return false;
}

template <typename T>
int BaseLayer<T>::measureLatency(int rate) {
  int latency = 0;
  for (BaseLayer* consumer : consumers) latency = std::max(latency, consumer->measureLatency(rate));
  return latency;
}

template <typename T>
void BaseLayer<T>::triggerForward() {
  for (BaseLayer* consumer : consumers) consumer->triggerForward();
}

template <typename T>
bool BaseLayer<T>::pushToConsumers(const Tensor<T>& result) {
  bool reachedOutput = false;
  for (BaseLayer* consumer : consumers) reachedOutput = consumer->push(result, this) || reachedOutput;
  return reachedOutput;
}

template class BaseLayer<float>;

}  // namespace orvan
