#pragma once
// Concat and arithmetic layers: join the branches of a graph. Both queue one
// slice per input (BaseQueuedLayer) and combine a complete set, one slice
// [1, F_k, C_k] from every input in record order. Stateless apart from the
// queues, no latency.
//
//   Concat (9): the inputs side by side along the columns: output
//               [S, F, C_0 + C_1 + ...], input k at columns C_0 + ... + C_(k-1)
//               onwards. An input without dims adds no columns.
//   Arithmetic (18): folds the inputs left to right into r, starting from a
//               copy of the first:
//                 0  r = r * x      1  r = x / r      2  r = r + x      3  r = x - r
//               (1 and 3 put the later input first: with a, b, c operation 3
//               gives c - (b - a)); any other operation outputs the first input.
//
// One thread at a time.

#include <vector>

#include "neural/BaseQueuedLayer.h"

namespace orvan {

template <typename T>
class ConcatLayer : public BaseQueuedLayer<T> {
 public:
  using BaseQueuedLayer<T>::push;

  // Record body: the multi-input framing (int16 count, input names). No tensors.
  ConcatLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
              LayerType type);
  // Places one slice per input side by side; forwards the result. Throws
  // std::invalid_argument when an input's first two dims differ from the first
  // input's, or an input has a rank other than 0 or 3.
  bool push(const std::vector<Tensor<T>>& tensors, const std::vector<BaseLayer<T>*>& sources) override;
  // One slice as wide as all inputs together.
  DimsBound boundOutputDims(const std::vector<DimsBound>& inputs) const override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> outputTensor;
};

template <typename T>
class ArithmeticLayer : public BaseQueuedLayer<T> {
 public:
  using BaseQueuedLayer<T>::push;

  // Record body: the multi-input framing, then int8 operation (any value; see above).
  ArithmeticLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                  LayerType type);
  // Folds one slice per input element by element; the result has the first
  // input's shape and is forwarded. Throws std::invalid_argument when a further
  // input has fewer values than the first.
  bool push(const std::vector<Tensor<T>>& tensors, const std::vector<BaseLayer<T>*>& sources) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  int operation = 0;
  Tensor<T> outputTensor;
};

extern template class ConcatLayer<float>;
extern template class ArithmeticLayer<float>;

}  // namespace orvan
