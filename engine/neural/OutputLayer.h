#pragma once
// OutputLayer: the graph's sink, registered as "output". It collects every
// tensor that reaches it until its owner drains the list. The list nodes of
// drained tensors are kept for the next ones, so collecting allocates nothing
// once a frame's worth of nodes exists.

#include <list>

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class OutputLayer : public BaseLayer<T> {
 public:
  // Unconnected: nothing feeds it.
  OutputLayer() : BaseLayer<T>(LayerType::output) {}
  // Reads the output record: the name of the layer that feeds it, its input.
  // The model reader connects it last, after every record's layer.
  OutputLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream)
      : BaseLayer<T>(layers, stream, LayerType::output) {}

  // Keeps a copy of tensor (sharing its buffer); returns true.
  bool push(const Tensor<T>& tensor, BaseLayer<T>* sender) override;
  // Empties outputTensors.
  void reset() override { clearCollected(); }

  // Joins outputTensors along their first dim into one new tensor [N, d1, d2]
  // (d1, d2 from the first; a tensor without dims adds nothing) and empties
  // the list; an empty list gives a tensor without buffer or dims. Tensors
  // that cannot be stacked (dims other than three, or dims 1 and 2 that differ
  // from the first's) throw std::invalid_argument; the list is emptied anyway.
  Tensor<T> drainJoined();
  // The same into joined, whose buffer is reused when it is large enough and
  // not shared.
  void drainJoined(Tensor<T>& joined);

  std::list<Tensor<T>> outputTensors;  // in arrival order

 private:
  // Empties outputTensors, keeping the nodes.
  void clearCollected();
  std::list<Tensor<T>> spareNodes;  // holding empty tensors
};

extern template class OutputLayer<float>;

}  // namespace orvan
