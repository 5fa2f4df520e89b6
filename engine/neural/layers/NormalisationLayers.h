#pragma once
// Normalisation layers: scale what they receive by a level measured on the
// signal itself. Inputs are graph tensors [S slices, F features, C columns]
// (or no dims, which forwards an empty result); the result has the input's
// shape and no latency is added. rms(v, n) = ||v|| / sqrt(n), 0 for n = 0.
//
//   Norm (7), per row of C values, stateless:
//     mode 0: out = in * weights (+ bias)
//     mode 1: out = in * (1 / (rms(in, C) + 1e-12)); out = out * weights (+ bias)
//   PreNorm (16), per slice of n = F * C values, with a ring of the last K
//   slice levels (K = weights' first dim):
//     total = sum_j weights[j] * level of the slice K - j slices back (j = 0 is
//             the current slice; the first slice after a reset fills the ring)
//     out = in * (1 / (total + 1e-12))
//   ARPreNorm (23), per slice, with a level smoothed by attack and release:
//     c = level > smoothed ? attack : release
//     smoothed = smoothed * c + level * (1 - c)
//     out = in * (1 / (smoothed + epsilon))
//
// PreNorm and ARPreNorm carry their level from slice to slice, also across
// pushes, until reset(). One thread at a time.

#include <vector>

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class NormLayer : public BaseLayer<T> {
 public:
  // Record body: the input name; then, from version 0x100a, int8 mode (0 or
  // 1), tensor weights[C], tensor bias[C]; before 0x100a, tensor bias[C],
  // tensor weights[C] and mode 0. A bias without values adds nothing. Any other
  // mode throws std::runtime_error.
  NormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type);
  // Normalises every row of input [S, F, C]; forwards the result. Throws
  // std::invalid_argument when input has values and weights (or a bias) has
  // fewer than C, or input has a rank other than 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;
  // Mode 1: each row's sum of squares and scale.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;

  int mode = 0;  // 0 affine, 1 RMS normalisation then affine
  Tensor<T> bias;
  Tensor<T> weights;
  Tensor<T> outputTensor;

 private:
  // Mode 1: each row's sum of squares and scale, for the whole tensor at
  // once; they keep their size between pushes.
  std::vector<double> rowSums;
  std::vector<float> rowScales;
};

template <typename T>
class PreNormLayer : public BaseLayer<T> {
 public:
  // Record body: the input name, then tensor weights[K, ...]: only the first dim
  // K and the first K values are used. K = 0 throws std::runtime_error.
  PreNormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
               LayerType type);
  // Divides every slice of input [S, F, C] by its ring-weighted level;
  // forwards the result. Throws std::invalid_argument for a rank other than 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;
  // The ring of K levels.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;
  // Forgets the levels: the next slice fills the ring again.
  void reset() override;

  Tensor<T> weights;
  Tensor<T> rmsHistory;  // [K], levels of the last K slices
  Tensor<T> outputTensor;
  int frameCount = 0;  // slices since construction or reset (kept below 2^31 - 1, see push)
  int historyLength = 0;
};

template <typename T>
class ARPreNormLayer : public BaseLayer<T> {
 public:
  // Record body: the input name, then float32 attack, release and epsilon.
  ARPreNormLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                 LayerType type);
  // Divides every slice of input [S, F, C] by its smoothed level; forwards
  // the result. Throws std::invalid_argument for a rank other than 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;
  // Sets the smoothed level to 0 and drops the result tensor.
  void reset() override;

  float attack = 0.0f;
  float release = 0.0f;
  float epsilon = 0.0f;
  Tensor<T> outputTensor;
  float smoothedRms = 0.0f;
};

extern template class NormLayer<float>;
extern template class PreNormLayer<float>;
extern template class ARPreNormLayer<float>;

}  // namespace orvan
