#pragma once
// BaseQueuedLayer: the base of layer kinds with several inputs. Each input has
// a queue of single slices [1, d1, d2]; the layer fires once per complete set
// (one slice from every input, oldest first), so an input that runs ahead
// waits in its queue. The list nodes of used slices and the vector a set is
// handed over in are kept, so a running stream queues without allocating.
//
// A kind derives from it, reads its own fields after the framing and
// implements the multi-input push; add `using BaseQueuedLayer<T>::push;` so
// that the single-tensor push stays visible.

#include <list>
#include <vector>

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class BaseQueuedLayer : public BaseLayer<T> {
 public:
  struct InputQueue {
    std::list<Tensor<T>> tensors;  // waiting slices, oldest first
    BaseLayer<T>* source;          // not owned
  };

  // Reads the multi-input framing: an int16 count (0 or less: no inputs), then
  // that many input names, which become inputs, each with an empty queue. An
  // unknown name (std::out_of_range) or a name given twice
  // (std::invalid_argument) throws. Like every reading constructor it joins no
  // consumer list; a layer without inputs is never pushed.
  BaseQueuedLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, LayerType type);

  // Queues the slices of tensor on sender's queue, then fires for every
  // complete set; false when it only queued. A tensor from a layer that is not
  // an input is ignored; one of rank 1, 2 or above 3 throws
  // std::invalid_argument.
  bool push(const Tensor<T>& tensor, BaseLayer<T>* sender) override;
  // Empties every queue.
  void reset() override;
  // Each slice that arrives is copied into its queue.
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;
  // One slice per input in the order of inputs, with inputs.
  virtual bool push(const std::vector<Tensor<T>>& tensors, const std::vector<BaseLayer<T>*>& sources) = 0;

  std::list<InputQueue> inputQueues;  // one per entry of inputs, same order
  Tensor<T> sliceTensor;              // scratch through which slices are copied

 private:
  std::list<Tensor<T>> spareNodes;  // nodes of used slices, holding empty tensors
  std::vector<Tensor<T>> set;       // the set being handed over
};

extern template class BaseQueuedLayer<float>;

}  // namespace orvan
