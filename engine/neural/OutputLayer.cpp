#include "neural/OutputLayer.h"

#include <cstdint>
#include <stdexcept>

#include "DspCore/vo.h"

namespace orvan {

template <typename T>
bool OutputLayer<T>::push(const Tensor<T>& tensor, BaseLayer<T>*) {
  outputTensors.push_back(tensor);
  return true;
}

template <typename T>
Tensor<T> OutputLayer<T>::drainJoined() {
  std::list<Tensor<T>> collected;
  collected.swap(outputTensors);
  if (collected.empty()) return Tensor<T>();

  const std::vector<int>& first = collected.front().shape;
  const int d1 = first.size() == 3 ? first[1] : 0;
  const int d2 = first.size() == 3 ? first[2] : 0;
  std::int64_t slices = 0;
  for (const Tensor<T>& t : collected) {
    if (t.shape.empty()) continue;
    if (t.shape.size() != 3 || t.shape[1] != d1 || t.shape[2] != d2)
      throw std::invalid_argument("Output tensors of different shapes cannot be joined");
    slices += t.shape[0];
  }
  if (slices > INT32_MAX) throw std::length_error("Tensor is too large");

  Tensor<T> joined({static_cast<int>(slices), d1, d2});
  T* at = joined.getWritableValues();
  for (const Tensor<T>& t : collected) {
    const int count = t.getElementCount();
    vo::copy(t.getValues(), at, count);
    if (count > 0) at += count;
  }
  return joined;
}

template class OutputLayer<float>;

}  // namespace orvan
