/*
 * Passes each frame pushed into the graph's source on to every consumer.
 */
#include "neural/InputLayer.h"

namespace orvan {

template <typename T>
bool InputLayer<T>::push(const Tensor<T>& tensor, BaseLayer<T>*) {
  return this->pushToConsumers(tensor);
}

template class InputLayer<float>;

}  // namespace orvan
