#pragma once
// NeuralModel: one loaded model: the header values of its file, its layer
// graph (layers by name, with the fixed "input" and "output" end layers), its
// latency in frames and the history of input spectra its frame step uses.
//
// Owners default-construct a model, call loadModel and use it only after that
// returned true. A copy shares the original's graph and its state. Header
// fields are public and read directly by the processor and the C interface;
// after a load only the per-stream state changes (layer state, history) and
// maskExtrapolationEnabled, which the owner sets between frames. A model is
// used by one thread at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "DspCore/InputStream.h"
#include "DspCore/Signal.h"
#include "neural/InputLayer.h"
#include "neural/LayerMap.h"
#include "neural/OutputLayer.h"
#include "neural/Tensor.h"

namespace orvan {

// How a spectrum becomes the input tensor and an output tensor spectra.
enum PackingFormat : std::int32_t {
  MagnitudePacking = 1,
  SplitPacking = 2,
  ComplexPacking = 4,
  SplitHistoryPacking = 5,  // loads, but the frame step cannot pack it
  GroupedPacking = 6,
};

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
  static constexpr std::int64_t maxUnpackedValues = std::int64_t{1} << 26;  // 512 MiB of spectra

  // The model reset: clears every layer's stream state (in name order) and
  // refills the history with zero spectra. Weights, wiring, header values and
  // maskExtrapolationEnabled stay.
  void resetState();

  LayerMap layers;
  std::shared_ptr<InputLayer<T>> inputLayer;
  std::shared_ptr<OutputLayer<T>> outputLayer;
  std::int32_t modelId = 0;
  double sampleRate = 0.0;
  std::int32_t numOfInputChannels = 0;
  std::int32_t inputPackingFormat = 0;
  std::int32_t numOfOutputChannels = 0;
  std::int32_t outputPackingFormat = 0;
  std::int32_t numOfOutputBusses = 0;
  std::list<std::string> outputBusNames;  // in bus order; the last is the residual bus
  std::int32_t skipSensitivity = 0;       // 0: mask mode; otherwise direct mode
  std::int32_t fftSize = 0;
  std::int32_t windowSize = 0;
  std::int32_t hopSize = 0;
  std::int32_t numOfBins = 0;  // bins 0 to numOfBins - 1 are fed to the model
  std::int32_t splitBin = 0;
  std::int32_t groupSize = 1;
  std::int32_t latencyInFrames = 0;
  bool maskExtrapolationEnabled = true;
  std::int32_t numOfHistoryFrames = 1;
  std::list<ComplexSignal32> history;  // oldest first
  std::int32_t numOfFeatures = 0;      // rows of the input tensor

 private:
  void read(const std::shared_ptr<InputStream>& in);
  void readLayers(const std::shared_ptr<InputStream>& in, int version);
  void fillHistory();
  int inputColumns() const;  // of the frame's input tensor
  void pack(const ComplexSignal32& spectrum, Tensor<T>& input) const;
  // The modelled bins of one spectrum channel from the slice's columns
  // starting at column (two for the complex formats).
  void unpackChannel(const T* slice, int rows, int columns, int column, int bins,
                     std::complex<float>* out) const;

  Tensor<T> inputTensor;   // the frame's packed spectrum; its buffer is reused
  Tensor<T> outputTensor;  // the frame's joined output; its buffer is reused
};

extern template class NeuralModel<float>;

}  // namespace orvan
