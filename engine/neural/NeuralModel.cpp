#include "neural/NeuralModel.h"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "neural/LayerRegistry.h"
#include "neural/StrictInputStream.h"

namespace orvan {

namespace {

// A model file that asks for more than these is refused rather than run: the
// history is a handful of spectra, and graphs are pushed through recursively,
// one call per layer, on the caller's stack.
constexpr std::int64_t kMaxHistoryBytes = std::int64_t{256} << 20;
constexpr std::int64_t kMaxGraphDepth = 1024;
// Latency measurement and ticks walk every path from the input layer: the
// paths to any one layer, and the paths to all layers together (each a call),
// are bounded.
constexpr std::int64_t kMaxGraphPaths = std::int64_t{1} << 16;
constexpr std::int64_t kMaxGraphWalk = std::int64_t{1} << 20;
// Every layer keeps its result between frames (some a scratch tensor as
// well), and a few records can describe a graph whose results grow from layer
// to layer (concats of concats). Files whose layers would hold more than this
// for one frame, or more than this many times the frame itself, are refused.
constexpr std::int64_t kMaxFrameFloats = std::int64_t{1} << 27;
constexpr std::int64_t kMaxFrameGrowth = std::int64_t{1} << 14;
// Unpacking makes a spectrum of the input's bins for every column pair of
// every output slice, however few rows those have: an output one row high but
// millions of columns wide would ask for terabytes. More complex values than
// this in the spectra of one frame are refused.
constexpr std::int64_t kMaxUnpackedValues = NeuralModel<float>::maxUnpackedValues;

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
  std::int64_t walk = 0;
  for (const BaseLayer<T>* layer : order) {
    const Reach from = reach[layer];
    walk += from.paths;
    if (walk > kMaxGraphWalk) refuse("Layer graph is too large");
    for (const BaseLayer<T>* consumer : layer->consumers) {
      Reach& to = reach[consumer];
      to.depth = std::max(to.depth, from.depth + 1);
      to.paths = std::min(to.paths + from.paths, kMaxGraphPaths + 1);
      if (to.depth > kMaxGraphDepth || to.paths > kMaxGraphPaths) refuse("Layer graph is too large");
    }
  }
}

// Bounds what every layer holds after a frame of the given dims, from the
// input layer (order's first) down, in file order.
template <typename T>
void checkFrameMemory(const std::vector<BaseLayer<T>*>& order, const DimsBound& frame) {
  std::unordered_map<const BaseLayer<T>*, std::vector<DimsBound>> inputsOf;
  std::int64_t total = 0;
  for (const BaseLayer<T>* layer : order) {
    const DimsBound out = layer == order.front() ? frame : layer->boundOutputDims(inputsOf[layer]);
    const std::int64_t state =
        layer == order.front() ? 0
                               : std::min(layer->boundStateElements(inputsOf[layer]), kMaxFrameFloats + 1);
    total = std::min(total + out.elements() + state, kMaxFrameFloats + 1);
    for (const BaseLayer<T>* consumer : layer->consumers) inputsOf[consumer].push_back(out);
  }
  const std::int64_t limit =
      std::min(kMaxFrameFloats, kMaxFrameGrowth * std::max<std::int64_t>(frame.elements(), 1));
  if (total > limit) refuse("Layer graph needs too much memory per frame");
}

// The layers that pass tensors on when the input layer (order's first) is
// pushed: a single-input layer when its input does, a multi-input layer when
// all its inputs do. A multi-input layer fed by some inputs that deliver and
// some that never do would queue the former's slices with every frame, for
// ever: such graphs are refused.
template <typename T>
std::unordered_set<const BaseLayer<T>*> checkEveryQueueDrains(const std::vector<BaseLayer<T>*>& order) {
  std::unordered_map<const BaseLayer<T>*, std::vector<const BaseLayer<T>*>> producersOf;
  for (const BaseLayer<T>* layer : order)
    for (const BaseLayer<T>* consumer : layer->consumers) producersOf[consumer].push_back(layer);

  std::unordered_set<const BaseLayer<T>*> delivering{order.front()};
  for (const BaseLayer<T>* layer : order) {
    const std::vector<const BaseLayer<T>*>& producers = producersOf[layer];
    const auto delivers = [&](const BaseLayer<T>* p) { return delivering.count(p) != 0; };
    const bool all = std::all_of(producers.begin(), producers.end(), delivers);
    const bool any = std::any_of(producers.begin(), producers.end(), delivers);
    if (any && !all) refuse("A multi-input layer waits for an input that never delivers");
    if (any) delivering.insert(layer);
  }
  return delivering;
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
  const int count = readValue<std::int32_t>(*in);  // 0 or less: no layer records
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
  checkFrameMemory(order, DimsBound{1, numOfFeatures, inputColumns()});
  const std::unordered_set<const BaseLayer<T>*> delivering = checkEveryQueueDrains(order);
  latencyInFrames = inputLayer->measureLatency(1);
  outputLayer = std::make_shared<OutputLayer<T>>(layers, in);
  // An output that nothing ever reaches would leave a processor holding every
  // input frame while it waits for masks that never come.
  const bool fed = std::any_of(order.begin(), order.end(), [&](const BaseLayer<T>* layer) {
    return delivering.count(layer) != 0 && std::find(layer->consumers.begin(), layer->consumers.end(),
                                                     outputLayer.get()) != layer->consumers.end();
  });
  if (!fed) refuse("Nothing reaches the output layer");
  layers["output"] = std::shared_ptr<BaseLayer<T>>(outputLayer);
}

// A reset keeps the list's nodes, so resetting a running model allocates none.
template <typename T>
void NeuralModel<T>::fillHistory() {
  history.resize(static_cast<std::size_t>(std::max(0, numOfHistoryFrames)));
  for (ComplexSignal32& frame : history)
    frame = ComplexSignal32(numOfInputChannels, numOfBins, std::complex<float>(0.0f, 0.0f));
}

template <typename T>
void NeuralModel<T>::resetState() {
  for (auto& entry : layers) std::get<std::shared_ptr<BaseLayer<T>>>(entry.second)->reset();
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
  if (spectrum.getNumChannels() < numOfInputChannels)
    throw std::invalid_argument("Spectrum has fewer channels than the model takes");
  // The oldest entry's node moves to the back and takes the new spectrum, so
  // advancing the history allocates nothing.
  if (history.empty()) {
    history.push_back(spectrum);
  } else {
    history.splice(history.end(), history, history.begin());
    history.back() = spectrum;
  }

  if (inputPackingFormat != MagnitudePacking && inputPackingFormat != SplitPacking &&
      inputPackingFormat != ComplexPacking && inputPackingFormat != GroupedPacking)
    throw std::runtime_error("Unknown packing format");
  // Kept between frames: packing detaches it first, so a layer that kept the
  // last frame's tensor keeps its values, and otherwise no frame allocates.
  inputTensor.ensureShape({1, numOfFeatures, inputColumns()});
  pack(spectrum, inputTensor);

  inputLayer->push(inputTensor, nullptr);
  outputLayer->drainJoined(outputTensor);
  tensorToSignals(outputTensor, spectrum.getNumSamples(), spectra);
}

template <typename T>
int NeuralModel<T>::inputColumns() const {
  const bool partsInColumns = inputPackingFormat == ComplexPacking || inputPackingFormat == GroupedPacking;
  return partsInColumns ? 2 * numOfInputChannels : numOfInputChannels * numOfHistoryFrames;
}

namespace {

using Complex = std::complex<float>;

// Packing, one format each. A column of the input tensor is every stride-th
// value from its first row on; rows the spectrum's bins do not reach are 0.

// MagnitudePacking and SplitPacking, one column: four rows per bin below the
// split bin, then one row per bin, its magnitude.
void packSplitColumn(const Complex* x, int bins, int splitBin, float* column, std::ptrdiff_t stride,
                     int rows) {
  const int split = std::min(splitBin, bins);
  int b = 0, row = 0;
  for (; b < split && row + 4 <= rows; ++b, row += 4) {
    const float re = x[b].real(), im = x[b].imag();
    column[row * stride] = std::max(re, 0.0f);
    column[(row + 1) * stride] = std::max(im, 0.0f);
    column[(row + 2) * stride] = re > 0.0f ? 0.0f : -re;
    column[(row + 3) * stride] = im > 0.0f ? 0.0f : -im;
  }
  if (b < split && row < rows) {  // the last rows take the first of a bin's four
    const float re = x[b].real(), im = x[b].imag();
    const float four[4] = {std::max(re, 0.0f), std::max(im, 0.0f), re > 0.0f ? 0.0f : -re,
                           im > 0.0f ? 0.0f : -im};
    for (int k = 0; row < rows; ++k, ++row) column[row * stride] = four[k];
  } else if (b == split) {
    const int magnitudes = std::min(bins - b, rows - row);
    for (int i = 0; i < magnitudes; ++i) column[(row + i) * stride] = std::abs(x[b + i]);
    row += magnitudes;
  }
  for (; row < rows; ++row) column[row * stride] = 0.0f;
}

// ComplexPacking, one channel: the real parts in the column at pair[0], the
// imaginary parts beside them, one row per bin.
void packComplexColumns(const Complex* x, int bins, float* pair, std::ptrdiff_t stride, int rows) {
  const int count = std::min(bins, rows);
  for (int row = 0; row < count; ++row) {
    pair[row * stride] = x[row].real();
    pair[row * stride + 1] = x[row].imag();
  }
  for (int row = count; row < rows; ++row) {
    pair[row * stride] = 0.0f;
    pair[row * stride + 1] = 0.0f;
  }
}

// GroupedPacking, one channel: parts side by side as for ComplexPacking, one
// row per bin below the split bin, then one row per group of groupSize bins,
// the sum of each bin's part / groupSize in bin order. A group cut off by the
// spectrum's end keeps the bins it has.
void packGroupedColumns(const Complex* x, int bins, int splitBin, int groupSize, float* pair,
                        std::ptrdiff_t stride, int rows) {
  const int direct = std::min({splitBin, bins, rows});
  int row = 0;
  for (; row < direct; ++row) {
    pair[row * stride] = x[row].real();
    pair[row * stride + 1] = x[row].imag();
  }
  if (direct == splitBin) {
    const float scale = static_cast<float>(groupSize);
    for (int b = splitBin; b < bins && row < rows; ++row) {
      const int end = groupSize < bins - b ? b + groupSize : bins;
      float re = 0.0f, im = 0.0f;
      for (; b < end; ++b) {
        re += x[b].real() / scale;
        im += x[b].imag() / scale;
      }
      pair[row * stride] = re;
      pair[row * stride + 1] = im;
    }
  }
  for (; row < rows; ++row) {
    pair[row * stride] = 0.0f;
    pair[row * stride + 1] = 0.0f;
  }
}

// Unpacking, one format each, into the modelled bins of one spectrum channel.
// A slice has rows rows of stride values; the channel reads the column at
// value (and the next one for the complex formats). Rows the slice does not
// have (an output packing whose rows per bin differ from the input side's can
// reach past it) read as 0.

// MagnitudePacking and SplitPacking: (R0 - R2, R1 - R3) from four rows per
// bin below the split bin, (R0, 0) from one row per bin after it.
void unpackSplit(const float* value, std::ptrdiff_t stride, int rows, int splitBin, int bins, Complex* out) {
  const auto at = [&](std::int64_t row) { return row < rows ? value[row * stride] : 0.0f; };
  const int split = std::min(splitBin, bins);
  const int whole = std::min(split, rows / 4);  // bins whose four rows the slice has
  int b = 0;
  for (; b < whole; ++b) {
    const float* r = value + 4 * b * stride;
    out[b] = {r[0] - r[2 * stride], r[stride] - r[3 * stride]};
  }
  for (; b < split; ++b) out[b] = {at(4 * b) - at(4 * b + 2), at(4 * b + 1) - at(4 * b + 3)};
  const int count = std::max(0, std::min(bins - b, rows - 4 * split));
  for (int i = 0; i < count; ++i, ++b) out[b] = {value[(4 * split + i) * stride], 0.0f};
  for (; b < bins; ++b) out[b] = {};
}

// ComplexPacking: one row per bin, (R0, R0 beside it).
void unpackComplex(const float* pair, std::ptrdiff_t stride, int rows, int bins, Complex* out) {
  const int count = std::min(bins, rows);
  int b = 0;
  for (; b < count; ++b) out[b] = {pair[b * stride], pair[b * stride + 1]};
  for (; b < bins; ++b) out[b] = {};
}

// GroupedPacking: one row per bin below the split bin, as ComplexPacking;
// then each group's bins move linearly from its row's value toward the next
// row's, which is 0 for a bin whose next group lies beyond the modelled bins
// (numOfBins): bin j of a group of g is v (1 - t) + w t with t = j / g.
void unpackGrouped(const float* pair, std::ptrdiff_t stride, int rows, int splitBin, int groupSize,
                   int numOfBins, int bins, Complex* out) {
  const auto at = [&](std::int64_t row, int part) { return row < rows ? pair[row * stride + part] : 0.0f; };
  const int split = std::min(splitBin, bins);
  const int direct = std::min(split, rows);
  int b = 0;
  for (; b < direct; ++b) out[b] = {pair[b * stride], pair[b * stride + 1]};
  for (; b < split; ++b) out[b] = {};

  // Groups whose bins all lie below bins, whose next group's bins all lie
  // below numOfBins and whose two rows the slice has take the quick way:
  // one t per position in the group, over all those groups.
  const float scale = static_cast<float>(groupSize);
  const std::int64_t g = groupSize;
  const std::int64_t quick = std::max<std::int64_t>(
      0, std::min({std::int64_t{rows} - split - 1, (std::int64_t{numOfBins} - split) / g - 1,
                   (std::int64_t{bins} - split) / g}));
  for (int j = 0; j < groupSize && quick > 0; ++j) {
    const float t = static_cast<float>(j) / scale;
    const float u = 1.0f - t;
    const float* v = pair + split * stride;
    Complex* o = out + split + j;
    for (std::int64_t r = 0; r < quick; ++r, v += stride, o += g)
      *o = {v[0] * u + v[stride] * t, v[1] * u + v[stride + 1] * t};
  }

  b = static_cast<int>(split + quick * g);
  std::int64_t row = split + quick;
  for (int j = 0; b < bins; ++b) {
    const float t = static_cast<float>(j) / scale;
    const Complex v(at(row, 0), at(row, 1));
    const Complex w = b + g < numOfBins ? Complex(at(row + 1, 0), at(row + 1, 1)) : Complex();
    out[b] = {v.real() * (1.0f - t) + w.real() * t, v.imag() * (1.0f - t) + w.imag() * t};
    if (++j == groupSize) {
      j = 0;
      ++row;
    }
  }
}

// Mask extrapolation for K channels at once: m follows the magnitudes of the
// modelled bins and fills the bins from there to n (only when there are such
// bins are the magnitudes needed). Each channel's m is a chain of dependent
// steps, which bounds its speed: K chains run side by side, and the
// magnitudes are taken a short block at a time just ahead of the chains, so
// that the processor works on the next block while the chains walk this one.
template <int K>
void extrapolate(Complex* const* out, int modelled, int n, bool enabled) {
  constexpr int kBlock = 16;
  float m[K] = {};
  if (enabled && modelled < n) {
    alignas(64) float magnitudes[K][kBlock];
    for (int start = 0; start < modelled; start += kBlock) {
      const int count = std::min(kBlock, modelled - start);
      for (int k = 0; k < K; ++k) checkStatus(platform::magnitude(out[k] + start, magnitudes[k], count));
      for (int b = 0; b < count; ++b)
        for (int k = 0; k < K; ++k) m[k] = m[k] * 0.98f + magnitudes[k][b] * 0.02f;
    }
  }
  for (int b = modelled; b < n; ++b) {
    for (int k = 0; k < K; ++k) {
      out[k][b] = Complex(m[k], 0.0f);
      if (enabled) m[k] = m[k] * 0.98f + m[k] * 0.02f;
    }
  }
}

}  // namespace

template <typename T>
void NeuralModel<T>::pack(const ComplexSignal32& spectrum, Tensor<T>& input) const {
  const int rows = input.shape[1];
  const int columns = input.shape[2];
  const int bins = spectrum.getNumSamples();
  T* values = input.getWritableValues();
  switch (inputPackingFormat) {
    case MagnitudePacking:
    case SplitPacking:
      for (int col = 0; col < columns; ++col)
        packSplitColumn(spectrum.getChannel(col), bins, splitBin, values + col, columns, rows);
      return;
    case ComplexPacking:
      for (int col = 0; col < columns; col += 2)
        packComplexColumns(spectrum.getChannel(col / 2), bins, values + col, columns, rows);
      return;
    case GroupedPacking:
      for (int col = 0; col < columns; col += 2)
        packGroupedColumns(spectrum.getChannel(col / 2), bins, splitBin, groupSize, values + col, columns,
                           rows);
      return;
    default:
      throw std::runtime_error("Unknown packing format");
  }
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
  spectra.clear();
  if (tensor.getElementCount() == 0) return;
  if (tensor.shape.size() != 3) throw std::invalid_argument("Output tensors have three dims");

  const int slices = tensor.shape[0];
  const int rows = tensor.shape[1];
  const int columns = tensor.shape[2];
  const int k = outputPackingFormat == ComplexPacking || outputPackingFormat == GroupedPacking ? 2 : 1;
  const int channels = columns / k;
  if (std::int64_t{slices} * channels * n > kMaxUnpackedValues)
    throw std::invalid_argument("Model output unpacks into too many spectra for its bins");
  const int modelled = std::max(0, std::min(n, numOfBins));
  constexpr int kChains = 4;  // channels extrapolated side by side

  for (int s = 0; s < slices; ++s) {
    const T* slice = tensor.getValues() + static_cast<std::ptrdiff_t>(s) * rows * columns;
    ComplexSignal32 spectrum(channels, n);
    for (int first = 0; first < channels; first += kChains) {
      const int count = std::min(kChains, channels - first);
      Complex* out[kChains] = {};
      for (int c = 0; c < count; ++c) {
        out[c] = spectrum.getWritableChannel(first + c);
        unpackChannel(slice, rows, columns, (first + c) * k, modelled, out[c]);
      }
      switch (count) {
        case 4:
          extrapolate<4>(out, modelled, n, maskExtrapolationEnabled);
          break;
        case 3:
          extrapolate<3>(out, modelled, n, maskExtrapolationEnabled);
          break;
        case 2:
          extrapolate<2>(out, modelled, n, maskExtrapolationEnabled);
          break;
        default:
          extrapolate<1>(out, modelled, n, maskExtrapolationEnabled);
      }
    }
    spectra.push_back(std::move(spectrum));
  }
}

template <typename T>
void NeuralModel<T>::unpackChannel(const T* slice, int rows, int columns, int column, int bins,
                                   std::complex<float>* out) const {
  const float* value = slice + column;
  switch (outputPackingFormat) {
    case MagnitudePacking:
    case SplitPacking:
      return unpackSplit(value, columns, rows, splitBin, bins, out);
    case ComplexPacking:
      return unpackComplex(value, columns, rows, bins, out);
    case GroupedPacking:
      return unpackGrouped(value, columns, rows, splitBin, groupSize, numOfBins, bins, out);
    default:
      if (bins > 0) throw std::runtime_error("Unknown packing format");
  }
}

template class NeuralModel<float>;

}  // namespace orvan
