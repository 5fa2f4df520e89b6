#pragma once
// Self-attention layer (19): a learned linear view over past time slices with
// an optional lookahead. No scores, no softmax: per slice of a graph tensor
// [S slices, F features, C columns]
//
//   filtered[i][c] = sum over k = 0..H-1, ascending, of
//                    timeWeights[k][c] * x[t - (H - 1) + k][i][c]
//                    (tap H-1 is the current slice; slices before the first
//                    one after construction or reset read as 0)
//   out[i][c]      = bias[i][c] + sum over j = 0..C-1, ascending, of
//                    filtered[i][j] * columnWeights[j][c]
//
// Without a usable time filter (no timeWeights values; always so before file
// version 0x1007) filtered is the input slice itself.
//
// Latency: `lookahead` slices. With lookahead 0 the whole result [S, F, C] is
// forwarded once per push. With lookahead L > 0 the layer forwards one slice
// [1, F, C] per input slice, except that the first L slices after
// construction or reset are computed (and enter the history) but not
// forwarded, so the k-th slice that leaves the layer is the one computed when
// slice k + L arrived. The layer adds L to its consumers' latency whatever
// the rate: it holds slices back, it does not change the time resolution.
//
// The filter's history ring [H, F, C] is sized by the first push with values
// and keeps that F and C from then on. One thread at a time.

#include <cstdint>
#include <vector>

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class SelfAttentionLayer : public BaseLayer<T> {
 public:
  // Record body: the input name; tensor columnWeights[C][C] laid out
  // [input column][output column]; tensor bias[F][C] laid out
  // [feature][column]; from version 0x1007 on, int8 lookahead and tensor
  // timeWeights[H][C] laid out [tap][column] (H = its first dim; no values: no
  // filter). Beyond H, only the number of values counts, not the dims.
  // Throws std::runtime_error for a negative lookahead or a columnWeights or
  // bias without values.
  SelfAttentionLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                     LayerType type);

  // Filters and mixes every slice of input [S, F, C] and forwards as described
  // above; true when a forwarded tensor reached an output layer. Throws
  // std::invalid_argument, before it changes any state, when input has values
  // and columnWeights has fewer than C * C, bias fewer than F * C or
  // timeWeights fewer than H * C values, or its F or C differ from those that
  // sized the history; and for a rank other than 0 or 3. The first push with
  // values and a filter allocates the ring (std::bad_alloc, or
  // std::length_error for a ring larger than a tensor can be).
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  // Zeroes the history (keeping its size) and restarts the slice count, so the
  // next `lookahead` slices are held back again.
  void reset() override;
  // The consumers' latency at rate (at least 0) plus lookahead. Throws
  // std::overflow_error when the sum leaves the int range.
  int measureLatency(int rate) override;
  // The ring of H past slices and the filtered slice; for narrow slices the
  // two slices the column sums run in.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;
  // Every slice after the first lookahead ones.
  SliceFlow boundFlow(const SliceFlow& input) const override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> columnWeights;
  Tensor<T> timeWeights;
  Tensor<T> bias;
  Tensor<T> frameHistory;   // [H, F, C], ring of the last H input slices
  Tensor<T> filteredSlice;  // [F, C], the filter's result for the current slice
  std::int32_t lookahead = 0;
  std::int64_t frameCount = 0;  // slices since construction or the last reset
  Tensor<T> outputTensor;

 private:
  bool hasFilter() const { return timeWeights.getElementCount() > 0; }
  // Throws std::invalid_argument when an input of these dims cannot run.
  void checkFits(int features, int columns) const;
  // Sizes and zeroes the history and scratch slice for F and C on first use.
  void prepareFilter(int features, int columns);
  // Writes slice in into the ring, then filters the ring into filteredSlice.
  void filter(const T* in, int features, int columns);
  // out (F x C) = bias + source * columnWeights.
  void mixColumns(const T* source, T* out, int features, int columns);

  // Per tap, the ring entry it meets for the current slice; sized with the ring.
  std::vector<const T*> tapEntries;
  // With fewer columns than a vector holds and more features than columns,
  // the column sums run across features: the source and the result slices in
  // [column][feature] order.
  Tensor<T> sourceByColumn;
  Tensor<T> outputByColumn;
};

extern template class SelfAttentionLayer<float>;

}  // namespace orvan
