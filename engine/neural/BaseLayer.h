#pragma once
// BaseLayer: a node of a model's layer graph. The graph runs one frame at a
// time: push() is synchronous and depth-first; a layer computes on the tensor
// it receives and passes its result at once to its consumers, in the order
// they joined. A consumer never writes into the tensor it receives; one that
// keeps it keeps a copy sharing the buffer, and the producer calls
// Tensor::ensureUnique before writing its next result.
//
// Tensors between layers have rank 3, [time slices, features, columns]; a push
// of several slices stands for consecutive frames. The graph is used by one
// thread at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "DspCore/InputStream.h"
#include "neural/LayerBounds.h"
#include "neural/LayerMap.h"
#include "neural/LayerType.h"
#include "neural/Tensor.h"

namespace orvan {

template <typename T>
class BaseLayer {
 public:
  // A layer without input: the graph's source, or a sink never connected.
  explicit BaseLayer(LayerType type) : type(type) {}
  // Reads the input layer's name (a string) from stream and looks it up in
  // layers (std::out_of_range when absent): it becomes the only entry of
  // inputs. The layer joins no consumer list: the model reader connects it
  // once its whole record has been read.
  BaseLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, LayerType type);
  BaseLayer(const BaseLayer&) = delete;
  BaseLayer& operator=(const BaseLayer&) = delete;
  // Releases the consumer list, never the consumers.
  virtual ~BaseLayer() = default;

  // Takes one tensor from sender (null from the model itself); true when a
  // tensor reached an output layer through the pushes this call made.
  // The base does nothing and returns false.
  virtual bool push(const Tensor<T>& tensor, BaseLayer* sender);
  // Clears the layer's stream state; weights and wiring stay.
  virtual void reset() {}
  // Model frames until an input frame's effect reaches the output, from this
  // layer down; rate is how many model frames one input slice stands for. The
  // base answers the largest of its consumers' answers, at least 0.
  virtual int measureLatency(int rate);
  // A tick: an upstream layer consumed a slice without producing one. The
  // base passes it to every consumer in order.
  virtual void triggerForward();
  // Bounds on what one push of this layer's result holds, given bounds on
  // what each of its inputs pushes (one entry per input, in any order). The base
  // answers the largest of each input dim: right for every kind whose result
  // has its input's shape.
  virtual DimsBound boundOutputDims(const std::vector<DimsBound>& inputs) const;
  // Bound on the floats the layer keeps between pushes besides its result
  // (rings of past slices, accumulators), for the same input bounds. 0 here.
  virtual std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const;
  // The stream of slices and ticks the layer passes on, given the one that
  // reaches it (a multi-input layer's inputs' streams, joined). The base
  // passes every slice and every tick on as it comes.
  virtual SliceFlow boundFlow(const SliceFlow& input) const;
  // What a slice costs the layer, for the same input bounds. The base costs
  // nothing (the end layers; the plan counts the pushes and ticks).
  virtual LayerWork boundWork(const std::vector<DimsBound>& inputs) const;

  std::list<BaseLayer*> consumers;  // not owned; in joining order
  std::vector<BaseLayer*> inputs;   // not owned; the layers the record names, in its order
  LayerType type;

 protected:
  // push(result, this) on every consumer in order; the OR of their answers.
  bool pushToConsumers(const Tensor<T>& result);
};

extern template class BaseLayer<float>;

}  // namespace orvan
