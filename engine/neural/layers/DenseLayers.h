#pragma once
// Dense and frequency-rescale layers: mix the feature axis of graph tensors
// [S slices, F features, C columns] with learned weights, column by column.
// Stateless, no latency; a tensor without dims forwards an empty result.
//
//   Dense (14): out[s][i][c] = sum over j = 0..F-1, ascending, of
//               in[s][j][c] * weights[i][j][c], then + bias[i][c].
//               A separate F x F matrix per column; with C = 1 an ordinary
//               fully connected layer. The result has the input's shape.
//               Every sum starts from 0 and adds its terms in ascending j;
//               the vector steps run across columns, with blocks of output
//               rows kept in registers while j runs, or, for rows narrower
//               than 8 columns and more output features than columns,
//               across output features, which keeps each sum's order and
//               turns F * F short steps into F * C long ones.
//   FrequencyRescale (22): out[s][r][c] = sum over k = 0..L-1, ascending, of
//               in[s][a + k][c] * w[k] for band r with first row a and
//               weights w[L]. The result has one row per band, in file
//               order; bands may overlap, skip or repeat rows, so the layer
//               shrinks or stretches the frequency axis.
//
// One thread at a time.

#include <tuple>
#include <vector>

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class DenseLayer : public BaseLayer<T> {
 public:
  // Record body: the input name, tensor weights[F][F][C] laid out
  // [output feature][input feature][column] (only the values count, not the
  // tensor's dims), tensor bias[F][C] (no values: no bias).
  DenseLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type);
  // Mixes the features of every slice of input [S, F, C]; forwards the
  // result. Throws std::invalid_argument when input has values and weights
  // has fewer than F * F * C (or a bias fewer than F * C), or input has a
  // rank other than 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;
  // Narrow rows: the regrouped weights and the accumulator.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> weights;
  Tensor<T> bias;
  Tensor<T> outputTensor;

 private:
  // Narrow rows with more features than columns: the sums run across output features:
  // the weights regrouped as [input feature][column][output feature] for the
  // F and C they were regrouped for, and a [column][feature] accumulator.
  void mixAcrossFeatures(const T* in, T* out, int features, int columns);
  Tensor<T> weightsByInput;
  int regroupedFeatures = -1, regroupedColumns = -1;
  Tensor<T> columnMajor;
};

template <typename T>
class FrequencyRescaleLayer : public BaseLayer<T> {
 public:
  // Record body: the input name, int16 band count, then per band int16 first
  // input row a and tensor weights[L, ...] (L = its first dim; the first L
  // values are used). A negative count or first row, or a band without
  // weights, throws std::runtime_error.
  FrequencyRescaleLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                        LayerType type);
  // Input [S, F, C] becomes [S, numOfBands, C]; forwards the result. Throws
  // std::invalid_argument when a band reaches past row F - 1 of an input it
  // would read, or input has a rank other than 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  // The input's slices and columns, one row per band.
  DimsBound boundOutputDims(const std::vector<DimsBound>& inputs) const override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  std::vector<std::tuple<int, Tensor<T>>> bands;  // first row and weights, in file order
  std::vector<int> bandLengths;
  std::vector<int> bandStarts;
  std::vector<const T*> bandWeights;  // into bands' tensors
  int numOfBands = 0;
  Tensor<T> outputTensor;

 private:
  int rowsNeeded = 0;  // the largest a + L over all bands
};

extern template class DenseLayer<float>;
extern template class FrequencyRescaleLayer<float>;

}  // namespace orvan
