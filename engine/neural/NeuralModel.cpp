#include "neural/NeuralModel.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"

namespace orvan {

namespace {

// A model file that asks for more than these is refused rather than run: the
// history is a handful of spectra, and graphs are pushed through recursively,
// one call per layer, on the caller's stack.
constexpr std::int64_t kMaxHistoryBytes = std::int64_t{256} << 20;
constexpr std::int64_t kMaxGraphDepth = 1024;
// Latency measurement and ticks walk every path from the input layer.
constexpr std::int64_t kMaxGraphPaths = std::int64_t{1} << 16;

[[noreturn]] void refuse(const char* why) { throw std::runtime_error(why); }

void requireNonNegative(std::int64_t value) {
  if (value < 0) refuse("Negative count or size in model file");
}

bool isPackingFormat(int code) { return code == 1 || code == 2 || code == 4 || code == 5 || code == 6; }

struct PackingParameters {
  int splitBin = 0;
  int numOfBins = 0;
  int historyFrames = 1;
  int groupSize = 0;  // 0: the format has none
};

PackingParameters readPackingParameters(InputStream& in, int format) {
  PackingParameters p;
  switch (format) {
    case MagnitudePacking:
    case ComplexPacking:
      p.numOfBins = readValue<std::int16_t>(in);
      break;
    case SplitPacking:
    case GroupedPacking:
    case SplitHistoryPacking: {
      p.splitBin = readValue<std::int16_t>(in);
      p.numOfBins = p.splitBin + readValue<std::int16_t>(in);
      if (format == GroupedPacking) p.groupSize = readValue<std::int8_t>(in);
      if (format == SplitHistoryPacking) {
        p.historyFrames = readValue<std::int16_t>(in);
        readValue<std::int16_t>(in);  // not used
      }
      break;
    }
    default:
      refuse("Unknown packing format");
  }
  return p;
}

std::string readMagic(InputStream& in) {
  const std::int32_t length = readValue<std::int32_t>(in);
  if (length != 10 && length != 11) return {};  // no need to read what cannot match
  std::string magic(static_cast<std::size_t>(length), '\0');
  readBytes(in, magic.data(), length);
  return magic;
}

// Walks the records in file order, which is an order in which every layer
// comes after its inputs, and refuses graphs too deep or too branched to run.
template <typename T>
void checkGraphSize(const std::vector<BaseLayer<T>*>& order) {
  struct Reach {
    std::int64_t depth = 0;
    std::int64_t paths = 0;
  };
  std::unordered_map<const BaseLayer<T>*, Reach> reach;
  reach[order.front()].paths = 1;
  for (const BaseLayer<T>* layer : order) {
    const Reach from = reach[layer];
    for (const BaseLayer<T>* consumer : layer->consumers) {
      Reach& to = reach[consumer];
      to.depth = std::max(to.depth, from.depth + 1);
      to.paths = std::min(to.paths + from.paths, kMaxGraphPaths + 1);
      if (to.depth > kMaxGraphDepth || to.paths > kMaxGraphPaths) refuse("Layer graph is too large");
    }
  }
}

}  // namespace

template <typename T>
NeuralModel<T>::NeuralModel()
    : inputLayer(std::make_shared<InputLayer<T>>()), outputLayer(std::make_shared<OutputLayer<T>>()) {
  inputLayer->consumers.push_back(outputLayer.get());
  layers["input"] = std::shared_ptr<BaseLayer<T>>(inputLayer);
  layers["output"] = std::shared_ptr<BaseLayer<T>>(outputLayer);
}

template <typename T>
bool NeuralModel<T>::loadModel(std::shared_ptr<InputStream> stream) {
  if (!stream) return false;
  try {
    // Everything is read into a fresh model, which replaces this one only when
    // the whole file has been read: a failed load leaves nothing behind and
    // never touches the graph in use.
    NeuralModel loaded;
    loaded.groupSize = groupSize;  // only GroupedPacking files set it
    loaded.maskExtrapolationEnabled = maskExtrapolationEnabled;
    loaded.read(std::make_shared<StrictInputStream>(std::move(stream)));
    *this = std::move(loaded);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename T>
void NeuralModel<T>::read(const std::shared_ptr<InputStream>& in) {
  layers.clear();
  inputLayer = std::make_shared<InputLayer<T>>();
  layers["input"] = std::shared_ptr<BaseLayer<T>>(inputLayer);

  in->setPosition(0);
  const std::string magic = readMagic(*in);
  if (magic != "Qelt.model" && magic != "ORVAN.model") refuse("Not a model file");
  const int version = readValue<std::int32_t>(*in);
  if (version <= 0x1003) refuse("Model file version too old");

  modelId = readValue<std::int16_t>(*in);
  sampleRate = readValue<double>(*in);
  numOfInputChannels = readValue<std::int8_t>(*in);
  requireNonNegative(numOfInputChannels);
  inputPackingFormat = readValue<std::int8_t>(*in);
  const PackingParameters input = readPackingParameters(*in, inputPackingFormat);
  requireNonNegative(input.splitBin);
  requireNonNegative(input.numOfBins - input.splitBin);
  requireNonNegative(input.historyFrames);
  splitBin = input.splitBin;
  numOfBins = input.numOfBins;
  numOfHistoryFrames = input.historyFrames;
  if (inputPackingFormat == GroupedPacking) {
    if (input.groupSize < 1) refuse("Group size below 1");
    groupSize = input.groupSize;
  }
  const std::int64_t historyBytes = std::int64_t{numOfHistoryFrames} * numOfInputChannels * numOfBins * 8;
  if (historyBytes > kMaxHistoryBytes) refuse("History too large");
  fillHistory();

  skipSensitivity = readValue<std::int8_t>(*in);
  numOfOutputChannels = readValue<std::int8_t>(*in);
  requireNonNegative(numOfOutputChannels);
  outputBusNames.clear();
  if (version < 0x1006) {
    numOfOutputBusses = 1;
    outputBusNames = {"Processed", "Residual"};
  } else {
    numOfOutputBusses = readValue<std::int8_t>(*in);
    requireNonNegative(numOfOutputBusses);
    for (int i = 0; i <= numOfOutputBusses; ++i) outputBusNames.push_back(in->readString());
  }
  outputPackingFormat = readValue<std::int8_t>(*in);
  if (!isPackingFormat(outputPackingFormat)) refuse("Unknown packing format");
  readPackingParameters(*in, outputPackingFormat);  // the output side uses the input side's values

  fftSize = readValue<std::int16_t>(*in);
  windowSize = version == 0x1004 ? fftSize : readValue<std::int16_t>(*in);
  hopSize = readValue<std::int16_t>(*in);
  requireNonNegative(fftSize);
  requireNonNegative(windowSize);
  requireNonNegative(hopSize);

  numOfFeatures = inputPackingFormat == GroupedPacking ? splitBin + (numOfBins - splitBin) / groupSize
                                                       : 3 * splitBin + numOfBins;
  readLayers(in, version);
}

template <typename T>
void NeuralModel<T>::readLayers(const std::shared_ptr<InputStream>& in, int version) {
  const int count = readValue<std::int32_t>(*in);
  requireNonNegative(count);
  std::vector<BaseLayer<T>*> order{inputLayer.get()};
  for (int i = 0; i < count; ++i) {
    const std::string name = in->readString();
    // A replaced layer could still be wired into the graph through the
    // non-owning consumer pointers of its inputs.
    if (layers.count(name) != 0 || name == "output") refuse("Layer name used twice");
    const int typeCode = readValue<std::uint16_t>(*in);
    std::shared_ptr<BaseLayer<T>> layer = LayerRegistry::create(typeCode, layers, in, version);
    if (!layer) refuse("Unknown layer type");
    order.push_back(layer.get());
    layers[name] = std::move(layer);
  }
  checkGraphSize(order);
  latencyInFrames = inputLayer->measureLatency(1);
  outputLayer = std::make_shared<OutputLayer<T>>(layers, in);
  layers["output"] = std::shared_ptr<BaseLayer<T>>(outputLayer);
}

template <typename T>
void NeuralModel<T>::fillHistory() {
  history.clear();
  for (int i = 0; i < numOfHistoryFrames; ++i)
    history.emplace_back(numOfInputChannels, numOfBins, std::complex<float>(0.0f, 0.0f));
}

template <typename T>
void NeuralModel<T>::resetState() {
  for (auto& entry : layers) std::get<std::shared_ptr<BaseLayer<T>>>(entry.second)->reset();
  fillHistory();
}

template class NeuralModel<float>;

}  // namespace orvan
