/*
 * Collects every tensor that reaches the graph's sink and joins them into one [N, d1, d2] tensor.
 * push appends to outputTensors and reuses a node from spareNodes when one is there. drainJoined
 * checks each tensor's shape, sums their first dims and copies their values in arrival order.
 * clearCollected then moves every collected node back to spareNodes.
 */
#include "neural/OutputLayer.h"

#include <cstdint>
#include <stdexcept>

#include "DspCore/vo.h"

namespace orvan {

template <typename T>
bool OutputLayer<T>::push(const Tensor<T>& tensor, BaseLayer<T>*) {
  if (spareNodes.empty()) {
    outputTensors.push_back(tensor);
  } else {
    outputTensors.splice(outputTensors.end(), spareNodes, spareNodes.begin());
    outputTensors.back() = tensor;
  }
  return true;
}

template <typename T>
void OutputLayer<T>::clearCollected() {
  for (Tensor<T>& t : outputTensors) t.clear();
  spareNodes.splice(spareNodes.end(), outputTensors);
}

template <typename T>
Tensor<T> OutputLayer<T>::drainJoined() {
  Tensor<T> joined;
  drainJoined(joined);
  return joined;
}

template <typename T>
void OutputLayer<T>::drainJoined(Tensor<T>& joined) {
  if (outputTensors.empty()) {
    joined.clear();
    return;
  }
  // The destructor empties the list whether the join returns or throws, so tensors that could not
  // be stacked never reach the next drain.
  struct Drain {
    OutputLayer& layer;
    ~Drain() { layer.clearCollected(); }
  } drain{*this};

  const std::vector<int>& first = outputTensors.front().shape;
  // A first tensor without three dims gives 0 for both.
  const int d1 = first.size() == 3 ? first[1] : 0;
  const int d2 = first.size() == 3 ? first[2] : 0;
  std::int64_t slices = 0;
  for (const Tensor<T>& t : outputTensors) {
    if (t.shape.empty()) continue;
    if (t.shape.size() != 3 || t.shape[1] != d1 || t.shape[2] != d2)
      throw std::invalid_argument("Output tensors of different shapes cannot be joined");
    slices += t.shape[0];
  }
  // The joined shape holds an int, so a total of slices above INT32_MAX cannot be stored.
  if (slices > INT32_MAX) throw std::length_error("Tensor is too large");

  joined.ensureShape({static_cast<int>(slices), d1, d2});
  T* at = joined.getWritableValues();
  for (const Tensor<T>& t : outputTensors) {
    const int count = t.getElementCount();
    vo::copy(t.getValues(), at, count);
    if (count > 0) at += count;
  }
}

template class OutputLayer<float>;

}  // namespace orvan
