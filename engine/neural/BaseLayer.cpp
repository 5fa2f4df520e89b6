#include "neural/BaseLayer.h"

#include <algorithm>

namespace orvan {

std::int64_t DimsBound::elements() const {
  constexpr std::int64_t kCeiling = std::int64_t{1} << 62;
  std::int64_t product = 1;
  for (std::int64_t dim : {slices, features, columns}) {
    if (dim <= 0) return 0;
    product = product > kCeiling / dim ? kCeiling : product * dim;
  }
  return product;
}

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
  for (BaseLayer* consumer : consumers) latency = std::max(latency, consumer->measureLatency(rate));
  return latency;
}

template <typename T>
void BaseLayer<T>::triggerForward() {
  for (BaseLayer* consumer : consumers) consumer->triggerForward();
}

template <typename T>
DimsBound BaseLayer<T>::boundOutputDims(const std::vector<DimsBound>& inputs) const {
  DimsBound bound;
  for (const DimsBound& in : inputs) {
    bound.slices = std::max(bound.slices, in.slices);
    bound.features = std::max(bound.features, in.features);
    bound.columns = std::max(bound.columns, in.columns);
  }
  return bound;
}

template <typename T>
std::int64_t BaseLayer<T>::boundStateElements(const std::vector<DimsBound>&) const {
  return 0;
}

template <typename T>
bool BaseLayer<T>::pushToConsumers(const Tensor<T>& result) {
  bool reachedOutput = false;
  for (BaseLayer* consumer : consumers) reachedOutput = consumer->push(result, this) || reachedOutput;
  return reachedOutput;
}

template class BaseLayer<float>;

}  // namespace orvan
