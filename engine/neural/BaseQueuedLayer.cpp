#include "neural/BaseQueuedLayer.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "DspCore/vo.h"
#include "neural/StrictInputStream.h"
#include "neural/layers/LayerReading.h"

namespace orvan {

template <typename T>
BaseQueuedLayer<T>::BaseQueuedLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream,
                                    LayerType type)
    : BaseLayer<T>(type) {
  const int count = readValue<std::int16_t>(*stream);  // 0 or less: no inputs
  // A set, not a search of inputs: a record may name 32767 inputs.
  std::unordered_set<const BaseLayer<T>*> seen;
  for (int i = 0; i < count; ++i) {
    BaseLayer<T>* input = findLayer<T>(layers, stream->readString());
    // The same source twice would always feed the first of its queues, and
    // that queue would grow without end.
    if (!seen.insert(input).second) throw std::invalid_argument("A layer names the same input twice");
    this->inputs.push_back(input);
    inputQueues.push_back(InputQueue{{}, input});
  }
}

template <typename T>
bool BaseQueuedLayer<T>::push(const Tensor<T>& tensor, BaseLayer<T>* sender) {
  const GraphDims dims = graphDims(tensor.shape, "A multi-input layer");
  const auto queue = std::find_if(inputQueues.begin(), inputQueues.end(),
                                  [sender](const InputQueue& q) { return q.source == sender; });
  if (queue == inputQueues.end()) return false;

  sliceTensor.ensureShape({1, dims.features, dims.columns});
  const int sliceSize = dims.features * dims.columns;
  for (int i = 0; i < dims.slices; ++i) {
    vo::copy(tensor.getValues() + static_cast<std::ptrdiff_t>(i) * sliceSize, sliceTensor.getWritableValues(),
             sliceSize);
    if (spareNodes.empty()) {
      queue->tensors.push_back(sliceTensor);
    } else {
      queue->tensors.splice(queue->tensors.end(), spareNodes, spareNodes.begin());
      queue->tensors.back() = sliceTensor;
    }
  }

  std::size_t complete = inputQueues.empty() ? 0 : queue->tensors.size();
  for (const InputQueue& q : inputQueues) complete = std::min(complete, q.tensors.size());
  bool reachedOutput = false;
  // The set's tensors and the spare nodes keep the storage of their dims, so
  // taking a slice in copies no dims list onto the heap.
  set.resize(inputQueues.size());
  for (std::size_t n = 0; n < complete; ++n) {
    auto slot = set.begin();
    for (InputQueue& q : inputQueues) {
      *slot++ = q.tensors.front();
      spareNodes.splice(spareNodes.end(), q.tensors, q.tensors.begin());
      spareNodes.back().clear();
    }
    reachedOutput = push(set, this->inputs) || reachedOutput;
  }
  for (Tensor<T>& slice : set) slice.clear();
  return reachedOutput;
}

template <typename T>
void BaseQueuedLayer<T>::reset() {
  for (InputQueue& q : inputQueues) {
    for (Tensor<T>& t : q.tensors) t.clear();
    spareNodes.splice(spareNodes.end(), q.tensors);
  }
}

template <typename T>
LayerWork BaseQueuedLayer<T>::boundWork(const std::vector<DimsBound>& inputs) const {
  const DimsBound in = largest(inputs);
  // An arrival finds its queue and counts the complete sets among them all.
  const double queues = static_cast<double>(inputs.size());
  return {elementWise(in.features * in.columns, 1.0) + Work{0.0, 16.0 * queues, 0.0, 2.0}, {}};
}

template class BaseQueuedLayer<float>;

}  // namespace orvan
