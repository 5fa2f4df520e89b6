#pragma once
// NeuralModel: one loaded model: the header values of its file, its layer
// graph (layers by name, with the fixed "input" and "output" end layers), its
// latency in frames and the history of input spectra its frame step uses.
//
// Owners default-construct a model, call loadModel and use it only after that
// returned true. A copy shares the original's graph and its state. After a
// load only the per-stream state changes (layer state, history) and the mask
// extrapolation switch, which the owner sets between frames. A model is used
// by one thread at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "DspCore/InputStream.h"
#include "DspCore/Signal.h"
#include "neural/InputLayer.h"
#include "neural/LayerMap.h"
#include "neural/ModelHeader.h"
#include "neural/ModelPlan.h"
#include "neural/OutputLayer.h"
#include "neural/SpectrumPacking.h"
#include "neural/Tensor.h"

namespace orvan {

template <typename T>
class NeuralModel {
 public:
  // The identity graph: an InputLayer feeding an OutputLayer; no history.
  NeuralModel();
  NeuralModel(const NeuralModel&) = default;
  NeuralModel& operator=(const NeuralModel&) = default;
  NeuralModel(NeuralModel&&) = default;
  NeuralModel& operator=(NeuralModel&&) = default;
  virtual ~NeuralModel() = default;

  // Reads a model file from the start of stream and builds its graph. True on
  // success; false, with this model unchanged, for a file it cannot take:
  // wrong magic or version, a packing format or layer type it does not know, a
  // file that ends early, any malformed field, or a graph that cannot run in
  // bounded memory (too deep or branched, results too large for a frame, a
  // multi-input layer whose queues never drain, an output nothing reaches).
  // Never throws.
  bool loadModel(std::shared_ptr<InputStream> stream);

  // One frame step: packs spectrum into the input tensor [1, numOfFeatures,
  // columns] by inputPackingFormat, pushes it through the graph and unpacks
  // what reached the output layer: one spectrum per output time slice, in
  // arrival order, each with spectrum's bin count; empty when nothing arrived.
  // spectrum must have at least numOfInputChannels channels, or
  // std::invalid_argument is thrown. A format that cannot be packed (or
  // unpacked) throws std::runtime_error("Unknown packing format"); exceptions
  // of the layers propagate. The history advances by one frame.
  std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum);
  // The same into spectra, which is emptied first and keeps its capacity; with
  // the model's kept input and output tensors, a frame of a running stream then
  // takes nothing from the heap. On a throw, spectra is left empty.
  void process(const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& spectra);

  // Unpacks every slice of tensor ([slices, rows, columns]) into a spectrum of
  // n bins by outputPackingFormat, with the input side's numOfBins, splitBin
  // and groupSize; bins from numOfBins on carry the mask extrapolation. Rows a
  // slice does not have read as 0. Empty for a tensor without elements; a rank
  // other than 3, or spectra of more than maxUnpackedValues values in all,
  // throw std::invalid_argument.
  std::vector<ComplexSignal32> tensorToSignals(const Tensor<T>& tensor, int n) const;
  // The same into spectra, emptied first (its capacity is kept).
  void tensorToSignals(const Tensor<T>& tensor, int n, std::vector<ComplexSignal32>& spectra) const;
  static constexpr std::int64_t maxUnpackedValues = kMaxUnpackedValues;

  // Pushes a raw tensor through the graph, as the tensor-level interface
  // does, and joins what reached the output layer along the first dim into
  // result (OutputLayer::drainJoined: no dims when nothing arrived; its
  // buffer is reused). Outputs left over from an earlier push that threw are
  // dropped first. Exceptions of the layers propagate, leaving result without
  // dims; the history stays.
  void pushTensor(const Tensor<T>& tensor, Tensor<T>& result);

  // The model reset: clears every layer's stream state (in name order) and
  // refills the history with zero spectra. Weights, wiring, header values and
  // the mask extrapolation switch stay.
  void resetState();

  // The values of the model file (and the latency measured at load).
  const ModelHeader& header() const { return headerValues; }

  // Whether bins from numOfBins on carry the smoothed magnitude of the bins
  // below (true) or 0; set by the owner between frames. True after construction.
  bool maskExtrapolationEnabled() const { return extrapolateMasks; }
  void setMaskExtrapolationEnabled(bool enabled) { extrapolateMasks = enabled; }

  // What the graph does with each frame, planned at load: slices, dims,
  // work and memory of every layer.
  const ModelPlan& plan() const { return graphPlan; }

  // The graph, for inspection: every layer by name, and the two end layers.
  const LayerMap& layers() const { return layerMap; }
  const std::shared_ptr<InputLayer<T>>& inputLayer() const { return graphInput; }
  const std::shared_ptr<OutputLayer<T>>& outputLayer() const { return graphOutput; }
  // The latest input spectra, oldest first: numOfHistoryFrames of them.
  const std::list<ComplexSignal32>& history() const { return spectrumHistory; }

 private:
  void fillHistory();

  LayerMap layerMap;
  std::shared_ptr<InputLayer<T>> graphInput;
  std::shared_ptr<OutputLayer<T>> graphOutput;
  ModelPlan graphPlan;
  ModelHeader headerValues;
  bool extrapolateMasks = true;
  std::list<ComplexSignal32> spectrumHistory;  // oldest first

  Tensor<T> inputTensor;   // the frame's packed spectrum; its buffer is reused
  Tensor<T> outputTensor;  // the frame's joined output; its buffer is reused
};

extern template class NeuralModel<float>;

}  // namespace orvan
