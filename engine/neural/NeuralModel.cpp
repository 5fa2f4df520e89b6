#include "neural/NeuralModel.h"

#include <algorithm>
#include <complex>
#include <stdexcept>

#include "neural/ModelFileReader.h"

namespace orvan {

namespace {

// The input side's bins, which both sides of the packing use.
PackingLayout layoutOf(const ModelHeader& header) {
  return {header.numOfBins, header.splitBin, header.groupSize};
}

}  // namespace

template <typename T>
NeuralModel<T>::NeuralModel()
    : graphInput(std::make_shared<InputLayer<T>>()), graphOutput(std::make_shared<OutputLayer<T>>()) {
  graphOutput->inputs.push_back(graphInput.get());
  graphInput->consumers.push_back(graphOutput.get());
  graphPlan = ModelPlan({graphInput.get()}, DimsBound{}, *graphOutput);
  layerMap["input"] = graphInput;
  layerMap["output"] = graphOutput;
}

template <typename T>
bool NeuralModel<T>::loadModel(std::shared_ptr<InputStream> stream) {
  if (!stream) return false;
  try {
    // Everything is read into a fresh model, which replaces this one only when
    // the whole file has been read: a failed load leaves nothing behind and
    // never touches the graph in use.
    NeuralModel loaded;
    loaded.headerValues.groupSize = headerValues.groupSize;  // only GroupedPacking files set it
    loaded.extrapolateMasks = extrapolateMasks;
    typename ModelFileReader<T>::Graph graph =
        ModelFileReader<T>::read(std::move(stream), loaded.headerValues);
    loaded.layerMap = std::move(graph.layers);
    loaded.graphInput = std::move(graph.inputLayer);
    loaded.graphOutput = std::move(graph.outputLayer);
    loaded.graphPlan = std::move(graph.plan);
    loaded.fillHistory();
    *this = std::move(loaded);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A reset keeps the list's nodes, so resetting a running model allocates none.
template <typename T>
void NeuralModel<T>::fillHistory() {
  const ModelHeader& h = headerValues;
  spectrumHistory.resize(static_cast<std::size_t>(std::max(0, h.numOfHistoryFrames)));
  for (ComplexSignal32& frame : spectrumHistory)
    frame = ComplexSignal32(h.numOfInputChannels, h.numOfBins, std::complex<float>(0.0f, 0.0f));
}

template <typename T>
void NeuralModel<T>::resetState() {
  for (auto& entry : layerMap) entry.second->reset();
  fillHistory();
}

template <typename T>
std::vector<ComplexSignal32> NeuralModel<T>::process(const ComplexSignal32& spectrum) {
  std::vector<ComplexSignal32> spectra;
  process(spectrum, spectra);
  return spectra;
}

template <typename T>
void NeuralModel<T>::process(const ComplexSignal32& spectrum, std::vector<ComplexSignal32>& spectra) {
  spectra.clear();
  const ModelHeader& h = headerValues;
  if (spectrum.getNumChannels() < h.numOfInputChannels)
    throw std::invalid_argument("Spectrum has fewer channels than the model takes");
  // The oldest entry's node moves to the back and takes the new spectrum, so
  // advancing the history allocates nothing.
  if (spectrumHistory.empty()) {
    spectrumHistory.push_back(spectrum);
  } else {
    spectrumHistory.splice(spectrumHistory.end(), spectrumHistory, spectrumHistory.begin());
    spectrumHistory.back() = spectrum;
  }

  const PackingTraits* packing = findPackingTraits(h.inputPackingFormat);
  if (!packing || !packing->packChannel) throw std::runtime_error("Unknown packing format");
  // Kept between frames: packing detaches it first, so a layer that kept the
  // last frame's tensor keeps its values, and otherwise no frame allocates.
  inputTensor.ensureShape({1, h.numOfFeatures, packing->columns(h.numOfInputChannels, h.numOfHistoryFrames)});
  packSpectrum(*packing, layoutOf(h), spectrum, inputTensor);

  graphInput->push(inputTensor, nullptr);
  graphOutput->drainJoined(outputTensor);
  tensorToSignals(outputTensor, spectrum.getNumSamples(), spectra);
}

template <typename T>
void NeuralModel<T>::pushTensor(const Tensor<T>& tensor, Tensor<T>& result) {
  // Neither an earlier result nor outputs collected by a push that threw may
  // leak into this one: until the push has gone through, result has no dims
  // (its buffer stays for reuse).
  result.shape.clear();
  graphOutput->reset();
  graphInput->push(tensor, nullptr);
  graphOutput->drainJoined(result);
}

template <typename T>
std::vector<ComplexSignal32> NeuralModel<T>::tensorToSignals(const Tensor<T>& tensor, int n) const {
  std::vector<ComplexSignal32> spectra;
  tensorToSignals(tensor, n, spectra);
  return spectra;
}

template <typename T>
void NeuralModel<T>::tensorToSignals(const Tensor<T>& tensor, int n,
                                     std::vector<ComplexSignal32>& spectra) const {
  unpackSpectra(findPackingTraits(headerValues.outputPackingFormat), layoutOf(headerValues), tensor, n,
                extrapolateMasks, spectra);
}

template class NeuralModel<float>;

}  // namespace orvan
