#pragma once
// Convolution layers: causal filters over the stream of slices [F features,
// C columns] that reach them, one slice at a time, keeping the past slices
// they need in a ring. Slices before the first one (after construction or
// reset) read as zeros; bins outside 0..F-1 count as zeros.
//
//   Conv (2): a 2-D convolution over time and frequency. With weights
//     [kT][kF][Cin][Cout], R = (kT - 1) * dilationT + 1 ring rows and
//     pad = (kF - strideF) / 2 (truncated toward zero), the output of slice n
//     is [1, F / strideF, Cout]:
//       out[fo][o] = bias[o] + sum over t, then k, then ci, ascending, of
//                    weights[t][k][ci][o] * x[n - dilationT * (kT - 1 - t)][fo * strideF - pad + k][ci]
//     Depthwise when Cin = 1 and C != 1: output channel o reads input column
//     o / (Cout / C) and its own weights[t][k][0][o], with no sum over ci.
//     Slice n produces an output when n >= offset and (n - offset) is a
//     multiple of strideT; any other slice ticks the consumers
//     (triggerForward) instead, so the layers below still see one event per
//     slice. Latency: offset slices, and strideT times coarser time below.
//   SeparableChannelConv (15): a time kernel tT[kT], then a frequency kernel
//     tF[kF] centred on ctr = (kF - 1) / 2, the same for every column:
//       s[f]   = sum over j = 0..kT-1, ascending, of tT[j] * x[n - ((j + 1) mod kT)][f]
//       out[g] = tF[ctr] * s[g] + sum over i != ctr, ascending, of tF[i] * s[g + ctr - i]
//     (the last time tap weighs the current slice, tap j < kT - 1 the slice
//     j + 1 back; the first product starts the sum). The output has the
//     input's shape. The first (kT + 1) / 2 - 1 slices after construction or
//     reset produce nothing and tick nobody; no latency is reported for them.
//
// Each layer takes the F and C of its first push with values for the rest of
// its life (reset keeps them): a later push of another shape throws
// std::invalid_argument, as does one whose columns do not fit the weights.
// A push without slices does nothing. Sums keep the order above; vector
// steps run across output channels or columns. One thread at a time.

#include <cstdint>
#include <vector>

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class ConvLayer : public BaseLayer<T> {
 public:
  // Record body: the input name, tensor weights[kT][kF][Cin][Cout] (rank 4,
  // every dim >= 1), tensor bias[Cout] (no values: no bias; more than Cout:
  // the first Cout), then int8 strideT, strideF, dilationT (each >= 1), int8
  // reserved (no effect) and int8 offset (>= 0). Anything else throws
  // std::runtime_error.
  ConvLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version, LayerType type);
  // Convolves every slice of input [S, F, C] in order; forwards each output,
  // ticks the consumers for slices without one. Throws std::invalid_argument
  // when C fits neither mode (C != Cin; depthwise: Cout not a multiple of C),
  // when F or C differ from those the ring was shaped for, or for a rank other
  // than 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  // Zeroes the ring (it keeps its shape) and starts counting slices again.
  void reset() override;
  // The consumers' latency at rate * strideT, plus rate * offset. Throws
  // std::overflow_error when a value leaves the int range.
  int measureLatency(int rate) override;
  // One slice of F / strideF features and Cout columns.
  DimsBound boundOutputDims(const std::vector<DimsBound>& inputs) const override;
  // The ring of R past slices.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;
  // One slice in strideT from slice offset on; a tick for each of the others.
  SliceFlow boundFlow(const SliceFlow& input) const override;
  // Each slice goes into the ring; each output convolves the ring.
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  int strideT = 1, strideF = 1, dilationT = 1;
  int reserved4 = 0;
  std::int64_t frameCount = 0;
  int offset = 0;
  Tensor<T> weights;
  Tensor<T> bias;
  Tensor<T> frameHistory;  // [R, F, Cr]: ring of the last R slices, columns repeated in depthwise mode
  Tensor<T> outputTensor;  // [1, F / strideF, Cout]
  int kernelLengthT = 0;
  int receptiveFrames = 0;
  int kernelLengthF = 0;
  int inputChannels = 0;
  int outputChannels = 0;

 private:
  void writeToRing(const T* slice, T* row, int features, int columns, int repeat) const;
  void convolve(int features, int ringColumns, bool depthwise);
  int historyColumns = 0;         // C of the pushes the ring was shaped for
  std::vector<const T*> tapRows;  // per time tap, the ring row it reads; sized once
};

template <typename T>
class SeparableChannelConvLayer : public BaseLayer<T> {
 public:
  // Record body: the input name, tensor timeKernel[kT, ...], tensor
  // frequencyKernel[kF, ...]; each kernel's first dim is its length and its
  // first values are the taps. A kernel without values throws std::runtime_error.
  SeparableChannelConvLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                            LayerType type);
  // Filters every slice of input [S, F, C] in order; forwards each output
  // after the warm-up. Throws std::invalid_argument when F or C differ from
  // those the ring was shaped for, or for a rank other than 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  // Zeroes the ring, drops the scratch slice and starts the warm-up again.
  void reset() override;
  // The ring of kT past slices and the scratch slice.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;
  // Every slice after the warm-up.
  SliceFlow boundFlow(const SliceFlow& input) const override;
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  Tensor<T> timeKernel;
  Tensor<T> frequencyKernel;
  Tensor<T> outputTensor;   // [1, F, C]
  Tensor<T> frameHistory;   // [kT, F, C]
  Tensor<T> scratchTensor;  // [1, F, C]: the time-filtered slice
  std::int64_t frameCount = 0;
};

extern template class ConvLayer<float>;
extern template class SeparableChannelConvLayer<float>;

}  // namespace orvan
