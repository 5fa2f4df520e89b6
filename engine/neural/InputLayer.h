#pragma once
// InputLayer: the graph's source, registered as "input". The model pushes one
// packed spectrum per frame into it, the tensor-level interface raw tensors.

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class InputLayer : public BaseLayer<T> {
 public:
  InputLayer() : BaseLayer<T>(LayerType::input) {}

  // Passes tensor to every consumer (all of them, whatever they answer); true
  // when any of them answered true. sender is not used.
  bool push(const Tensor<T>& tensor, BaseLayer<T>* sender) override;
};

extern template class InputLayer<float>;

}  // namespace orvan
