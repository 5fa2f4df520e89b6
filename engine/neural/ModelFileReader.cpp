/*
 * Reads a model file in three stages on one strict stream: the header, range-checked field by
 * field into ModelHeader; the layer records, each built through the registry and connected only
 * once it is whole; then the output record. The header's input packing gives the frame dims for
 * ModelPlan, and checkLoadedGraph bounds the graph before its latency is measured. The output
 * layer joins its inputs' consumers and the map last, so it is outside the latency walk and its
 * name cannot be taken by a record. Any failure throws.
 */
#include "neural/ModelFileReader.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "neural/GraphChecks.h"
#include "neural/LayerRegistry.h"
#include "neural/SpectrumPacking.h"
#include "neural/StrictInputStream.h"

namespace orvan {

namespace {

// The history is a handful of spectra: a file that asks for more is refused.
constexpr std::int64_t kMaxHistoryBytes = std::int64_t{256} << 20;

[[noreturn]] void refuse(const char* why) { throw std::runtime_error(why); }

void requireNonNegative(std::int64_t value) {
  if (value < 0) refuse("Negative count or size in model file");
}

std::string readMagic(InputStream& in) {
  const std::int32_t length = readValue<std::int32_t>(in);
  // Only lengths 10 and 11 can match the two accepted magics. Any other length returns an empty
  // string, which the caller refuses, without reading a body whose size the file chose.
  if (length != 10 && length != 11) return {};  // no need to read what cannot match
  std::string magic(static_cast<std::size_t>(length), '\0');
  readBytes(in, magic.data(), length);
  return magic;
}

// A packing format code (int8) and the traits of its format.
const PackingTraits& readPackingFormat(InputStream& in, std::int32_t& code) {
  // The code is written out so the header keeps it, and an unknown code is refused before any of
  // its parameters are read.
  code = readValue<std::int8_t>(in);
  const PackingTraits* traits = findPackingTraits(code);
  if (!traits) refuse("Unknown packing format");
  return *traits;
}

struct PackingParameters {
  int numOfBins = 0;
  int splitBin = 0;
  int groupSize = 0;  // 0: the format has none
  int historyFrames = 1;
};

PackingParameters readPackingParameters(InputStream& in, const PackingTraits& format) {
  PackingParameters p;
  if (format.hasSplitBin()) {
    p.splitBin = readValue<std::int16_t>(in);
    // With a split bin, the file stores the bins below it and the bins above it, so the total is
    // their sum: 256 and 769 give 1025.
    p.numOfBins = p.splitBin + readValue<std::int16_t>(in);
  } else {
    p.numOfBins = readValue<std::int16_t>(in);
  }
  if (format.hasGroupSize()) p.groupSize = readValue<std::int8_t>(in);
  if (format.hasHistoryFrames()) {
    p.historyFrames = readValue<std::int16_t>(in);
    readValue<std::int16_t>(in);  // not used
  }
  return p;
}

// Everything before the layer records; returns the file version.
int readHeader(InputStream& in, ModelHeader& header) {
  // Reads from the start whatever position the stream was left at.
  in.setPosition(0);
  const std::string magic = readMagic(in);
  if (magic != "Qelt.model" && magic != "ORVAN.model") refuse("Not a model file");
  const int version = readValue<std::int32_t>(in);
  if (version <= 0x1003) refuse("Model file version too old");

  header.modelId = readValue<std::int16_t>(in);
  header.sampleRate = readValue<double>(in);
  header.numOfInputChannels = readValue<std::int8_t>(in);
  requireNonNegative(header.numOfInputChannels);
  const PackingTraits& input = readPackingFormat(in, header.inputPackingFormat);
  const PackingParameters p = readPackingParameters(in, input);
  requireNonNegative(p.splitBin);
  // Together with the check above, this keeps 0 <= splitBin <= numOfBins.
  requireNonNegative(p.numOfBins - p.splitBin);
  requireNonNegative(p.historyFrames);
  header.splitBin = p.splitBin;
  header.numOfBins = p.numOfBins;
  header.numOfHistoryFrames = p.historyFrames;
  // A format without groups leaves header.groupSize as the caller had it.
  if (input.hasGroupSize()) {
    if (p.groupSize < 1) refuse("Group size below 1");
    header.groupSize = p.groupSize;
  }
  const std::int64_t historyBytes =
      std::int64_t{header.numOfHistoryFrames} * header.numOfInputChannels * header.numOfBins * 8;
  if (historyBytes > kMaxHistoryBytes) refuse("History too large");

  header.skipSensitivity = readValue<std::int8_t>(in);
  header.numOfOutputChannels = readValue<std::int8_t>(in);
  requireNonNegative(header.numOfOutputChannels);
  header.outputBusNames.clear();
  if (version < 0x1006) {
    // Older files carry no bus list, so one bus with the two default names is assumed.
    header.numOfOutputBusses = 1;
    header.outputBusNames = {"Processed", "Residual"};
  } else {
    header.numOfOutputBusses = readValue<std::int8_t>(in);
    requireNonNegative(header.numOfOutputBusses);
    // Reads one more name than there are busses, with the last for the residual bus, matching the
    // two names of the older default.
    for (int i = 0; i <= header.numOfOutputBusses; ++i) header.outputBusNames.push_back(in.readString());
  }
  // The output side works with the input side's values: its own are skipped.
  readPackingParameters(in, readPackingFormat(in, header.outputPackingFormat));

  header.fftSize = readValue<std::int16_t>(in);
  // Files of version 0x1004 have no window size field, so it takes the FFT size.
  header.windowSize = version == 0x1004 ? header.fftSize : readValue<std::int16_t>(in);
  header.hopSize = readValue<std::int16_t>(in);
  requireNonNegative(header.fftSize);
  requireNonNegative(header.windowSize);
  requireNonNegative(header.hopSize);

  // Derived only after every count it uses has been checked.
  header.numOfFeatures = input.rows({header.numOfBins, header.splitBin, header.groupSize});
  return version;
}

}  // namespace

template <typename T>
typename ModelFileReader<T>::Graph ModelFileReader<T>::read(std::shared_ptr<InputStream> stream,
                                                            ModelHeader& header) {
  // Wrapped once and handed on, so the layer constructors and the output record read through the
  // same strict stream.
  const auto in = std::make_shared<StrictInputStream>(std::move(stream));
  const int version = readHeader(*in, header);

  Graph graph;
  graph.inputLayer = std::make_shared<InputLayer<T>>();
  // Named before the records are read, so they can list "input" as an input.
  graph.layers["input"] = graph.inputLayer;
  const std::vector<BaseLayer<T>*> order = readLayers(in, version, graph.layers);
  // The output record follows the layer records and finds its inputs in the map, but it does not
  // join their consumers yet.
  graph.outputLayer = std::make_shared<OutputLayer<T>>(graph.layers, in);

  // Cannot be null, because readHeader refused any unknown input format.
  const PackingTraits& input = *findPackingTraits(header.inputPackingFormat);
  // One pushed frame is a single slice of features by packed columns.
  const DimsBound frame{1, header.numOfFeatures,
                        input.columns(header.numOfInputChannels, header.numOfHistoryFrames)};
  graph.plan = ModelPlan(order, frame, *graph.outputLayer);
  checkLoadedGraph(order, graph.plan);
  // Measured before the output layer joins, as a graph of the file's records alone.
  header.latencyInFrames = graph.inputLayer->measureLatency(1);
  // The output layer joins its inputs' consumers and the map only after every check has passed.
  connect(*graph.outputLayer);
  graph.layers["output"] = graph.outputLayer;
  return graph;
}

template <typename T>
std::vector<BaseLayer<T>*> ModelFileReader<T>::readLayers(const std::shared_ptr<InputStream>& in, int version,
                                                          LayerMap& layers) {
  const int count = readValue<std::int32_t>(*in);  // 0 or less: no layer records
  // order starts with the input layer, which checkGraphSize takes as the source of every path.
  std::vector<BaseLayer<T>*> order{findLayer<T>(layers, "input")};
  for (int i = 0; i < count; ++i) {
    const std::string name = in->readString();
    // A replaced layer could still be wired into the graph through the
    // non-owning consumer pointers of its inputs.
    if (layers.count(name) != 0 || name == "output") refuse("Layer name used twice");
    // Read as uint16. An unregistered code comes back null and is refused.
    const int typeCode = readValue<std::uint16_t>(*in);
    std::shared_ptr<BaseLayer<T>> layer = readLayer(typeCode, layers, in, version);
    if (!layer) refuse("Unknown layer type");
    order.push_back(layer.get());
    // Named only after its record is whole, so later records can use it and a failed record is
    // never found.
    layers[name] = std::move(layer);
  }
  return order;
}

template <typename T>
std::shared_ptr<BaseLayer<T>> ModelFileReader<T>::readLayer(int typeCode, const LayerMap& layers,
                                                            const std::shared_ptr<InputStream>& stream,
                                                            int version) {
  std::shared_ptr<BaseLayer<T>> layer = LayerRegistry::create(typeCode, layers, stream, version);
  // connect runs only after the constructor has returned, so a constructor that throws leaves no
  // consumer pointer to a half-built layer.
  if (layer) connect(*layer);
  return layer;
}

template <typename T>
void ModelFileReader<T>::connect(BaseLayer<T>& layer) {
  // Each input gets a pointer to layer that it does not own.
  for (BaseLayer<T>* input : layer.inputs) input->consumers.push_back(&layer);
}

template class ModelFileReader<float>;

}  // namespace orvan
