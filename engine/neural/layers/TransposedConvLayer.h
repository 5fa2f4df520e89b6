#pragma once
// TransposedConvLayer (3): the upsampling counterpart of a strided ConvLayer.
// Every input slice x[F][Cin] (slice number s) adds its kernel response into a
// ring of R = max(strideT, kT) output frames [Fo = F * strideF][Cout]:
//
//   acc[s * strideT + t][fi * strideF - pad + k][o] += dot(weights[t][k][o][0..Cin-1], x[fi][0..Cin-1])
//
// over t, fi, k, o ascending, each dot product summed over ci in ascending
// order and then added, pad = (kF - strideF) / 2 (truncated toward zero), bins
// outside 0..Fo-1 left out. Depthwise when Cw = 1 and Cout != 1:
// acc[..][..][ch] += weights[t][k][0][ch] * x[fi][ch], each channel by its own
// kernel. Frames s * strideT .. s * strideT + strideT - 1 are then finished
// (the overlap-add of every slice's response), get the bias and are queued;
// the first offset frames of the stream are dropped.
//
// Pacing: a slice brings strideT frames at once, while a strided ConvLayer
// above sends a slice only every strideT model frames and ticks
// (triggerForward) on the others. So the push releases queued frames until
// a consumer accepts one (a frame no consumer accepts is not offered again),
// and every tick releases the next ones the same way; the graph below sees
// about one frame per model frame. Latency: offset frames, at strideT times
// finer time than the input's.
//
// Bound: frames still queued when the next slice arrives (a graph that ticks
// too rarely) are pushed out, all of them and in order, before the slice's own
// frames join the queue; the queue never holds more than strideT frames.
//
// The layer takes the F of its first push with values for the rest of its
// life (reset keeps it). One thread at a time.

#include <cstdint>
#include <list>

#include "neural/BaseLayer.h"

namespace orvan {

template <typename T>
class TransposedConvLayer : public BaseLayer<T> {
 public:
  // Record body: the input name, tensor weights[kT][kF][Cw][Cin] (rank 4,
  // every dim >= 1), tensor bias[Cout] (no values: no bias; more than Cout:
  // the first Cout), from version 0x1008 int16 Cout (else Cout = Cw), then
  // int8 strideT, strideF (each >= 1), two int8 reserved (no effect) and
  // int8 offset (>= 0). Cw must be Cout, or 1 with Cin = Cout (depthwise).
  // Anything else throws std::runtime_error.
  TransposedConvLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int version,
                      LayerType type);
  // Runs pushTimeSlice on every slice of input [S, F, C] in order; true when
  // a frame it pushed reached an output. Throws std::invalid_argument when C
  // is not Cin, F differs from the one the accumulator was shaped for, or the
  // rank is not 0 or 3.
  bool push(const Tensor<T>& input, BaseLayer<T>* sender) override;
  // Accumulates slice [1, F, Cin], queues the frames it finishes and releases
  // queued frames; true when a consumer accepted one. Throws like push.
  bool pushTimeSlice(const Tensor<T>& slice);
  // Releases queued frames until one is accepted, then ticks the consumers.
  void triggerForward() override;
  // Zeroes the accumulator (it keeps its shape), empties the queue and starts
  // again at output frame 0.
  void reset() override;
  // The consumers' latency at rate / strideT, plus rate * offset. Throws
  // std::overflow_error when a value leaves the int range.
  int measureLatency(int rate) override;
  // One frame of F * strideF features and Cout columns.
  DimsBound boundOutputDims(const std::vector<DimsBound>& inputs) const override;
  // The accumulator ring, the queue of finished frames and the input slice.
  std::int64_t boundStateElements(const std::vector<DimsBound>& inputs) const override;
  // strideT frames per slice, less the first offset of the stream.
  SliceFlow boundFlow(const SliceFlow& input) const override;
  // Each slice adds its response into the accumulator; each frame is copied out.
  LayerWork boundWork(const std::vector<DimsBound>& inputs) const override;

  int strideT = 1;
  int strideF = 1;
  int reserved3 = 0, reserved4 = 0;
  std::int64_t frameCount = 0;  // output frames accounted for
  int offset = 0;
  Tensor<T> weights;
  Tensor<T> bias;
  Tensor<T> accumulator;            // [R, Fo, Cout]
  Tensor<T> inputSlice;             // [1, F, Cin], for pushes of several slices
  Tensor<T> outputTensor;           // [1, Fo, Cout]
  std::list<Tensor<T>> frameQueue;  // finished frames, oldest first
  int kernelLengthT = 0;
  int kernelLengthF = 0;
  int inputChannels = 0;
  int weightOutputChannels = 0;
  int outputChannels = 0;

 private:
  void regroupWeights();
  void accumulate(const T* slice, int features);
  void queueFinishedFrames();
  // Pushes the oldest queued frame; its list node is kept for a later frame.
  bool pushOldestFrame();
  bool releaseFrames();
  bool pushLateFrames();
  std::list<Tensor<T>> spareNodes;  // nodes of released frames, holding empty tensors
  Tensor<T> weightsByInput;         // full mode: [kT][Cin][kF][Cw]
  Tensor<T> responses;              // full mode: [1][kF * Cw], one edge bin's dot products for one tap
};

extern template class TransposedConvLayer<float>;

}  // namespace orvan
