/*
 * Serialises a model file in memory. ByteWriter appends fields to a byte string. Packing keeps a
 * format code together with its parameter bytes, encoded up front. Each Layer keeps its fields as
 * deferred writers that run only inside bytes(), since tensor records depend on the file version,
 * which may be set after the layers. The ModelFileWriter setters only store values; bytes() emits
 * the header, the bus block, the output packing, the layers and the output name in a fixed order.
 */
#include "support/ModelFileWriter.h"

#include <stdexcept>

#include "support/TempFolder.h"

namespace orvan::test {

// A 32-bit length, then the bytes with no terminator; an empty text writes only the length 0.
ByteWriter& ByteWriter::string(const std::string& text) {
  int32(static_cast<int>(text.size()));
  return raw(text);
}

ByteWriter& ByteWriter::raw(const std::string& bytes) {
  buffer += bytes;
  return *this;
}

ByteWriter& ByteWriter::tensor(const std::vector<int>& shape, const std::vector<float>& values, int version) {
  // Values are copied as their in-memory float bytes; an empty shape with no values writes rank 0,
  // no dims and no data.
  const std::string data(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
  return tensorRecord(1, static_cast<int>(shape.size()), shape, data, version);
}

ByteWriter& ByteWriter::tensorHalf(const std::vector<int>& shape, const std::vector<std::uint16_t>& halves,
                                   int version) {
  const std::string data(reinterpret_cast<const char*>(halves.data()), halves.size() * sizeof(std::uint16_t));
  return tensorRecord(0, static_cast<int>(shape.size()), shape, data, version);
}

ByteWriter& ByteWriter::tensorRecord(int elementType, int rank, const std::vector<int>& dims,
                                     const std::string& data, int version) {
  // The element-type byte (1 for float, 0 for half) appears only from version 0x1009 on. rank is
  // written as given, not taken from dims; tensor and tensorHalf pass dims.size().
  if (version >= 0x1009) uint8(elementType);
  int8(rank);
  for (int dim : dims) int32(dim);
  return raw(data);
}

namespace {
Packing withParameters(int format, const ByteWriter& parameters) {
  Packing p;
  p.format = format;
  p.parameters = parameters.bytes();
  return p;
}
}  // namespace

// Format codes are 1 magnitude, 2 split, 4 complex, 5 split history and 6 grouped; code() writes a
// format with no parameters.
Packing Packing::magnitude(int numOfBins) { return withParameters(1, ByteWriter().int16(numOfBins)); }
Packing Packing::split(int splitBin, int count) {
  return withParameters(2, ByteWriter().int16(splitBin).int16(count));
}
Packing Packing::complex(int numOfBins) { return withParameters(4, ByteWriter().int16(numOfBins)); }
Packing Packing::splitHistory(int splitBin, int count, int historyFrames) {
  return withParameters(5, ByteWriter().int16(splitBin).int16(count).int16(historyFrames).int16(0));
}
Packing Packing::grouped(int splitBin, int count, int groupSize) {
  return withParameters(6, ByteWriter().int16(splitBin).int16(count).int8(groupSize));
}
Packing Packing::code(int format) { return withParameters(format, ByteWriter()); }

// Fields run later, in the order added, each receiving the file version.
ModelFileWriter::Layer& ModelFileWriter::Layer::add(std::function<void(ByteWriter&, int)> field) {
  fields.push_back(std::move(field));
  return *this;
}

// A 16-bit count, then each name as a length-prefixed string.
ModelFileWriter::Layer& ModelFileWriter::Layer::inputNames(const std::vector<std::string>& names) {
  int16(static_cast<int>(names.size()));
  for (const std::string& n : names) string(n);
  return *this;
}

ModelFileWriter::Layer& ModelFileWriter::Layer::tensor(const std::vector<int>& shape,
                                                       const std::vector<float>& values) {
  // The [=] capture copies shape and values into the closure, so the caller's vectors need not
  // outlive the writer.
  return add([=](ByteWriter& w, int version) { w.tensor(shape, values, version); });
}

ModelFileWriter::Layer& ModelFileWriter::Layer::tensor(const Tensor<float>& t) {
  // Copies the tensor's element values out in storage order, with its shape.
  return tensor(t.shape, std::vector<float>(t.getValues(), t.getValues() + t.getElementCount()));
}

ModelFileWriter::Layer& ModelFileWriter::Layer::tensorHalf(const std::vector<int>& shape,
                                                           const std::vector<std::uint16_t>& halves) {
  return add([=](ByteWriter& w, int version) { w.tensorHalf(shape, halves, version); });
}

ModelFileWriter::Layer& ModelFileWriter::Layer::tensorRecord(int elementType, int rank,
                                                             const std::vector<int>& dims,
                                                             const std::string& data) {
  return add([=](ByteWriter& w, int version) { w.tensorRecord(elementType, rank, dims, data, version); });
}

ModelFileWriter::Layer& ModelFileWriter::Layer::int8(int v) {
  return add([=](ByteWriter& w, int) { w.int8(v); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::uint8(int v) {
  return add([=](ByteWriter& w, int) { w.uint8(v); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::int16(int v) {
  return add([=](ByteWriter& w, int) { w.int16(v); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::uint16(int v) {
  return add([=](ByteWriter& w, int) { w.uint16(v); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::int32(int v) {
  return add([=](ByteWriter& w, int) { w.int32(v); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::float32(float v) {
  return add([=](ByteWriter& w, int) { w.float32(v); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::float64(double v) {
  return add([=](ByteWriter& w, int) { w.float64(v); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::string(const std::string& text) {
  return add([=](ByteWriter& w, int) { w.string(text); });
}
ModelFileWriter::Layer& ModelFileWriter::Layer::raw(const std::string& bytes) {
  return add([=](ByteWriter& w, int) { w.raw(bytes); });
}

// With magnitude packing of 4 bins as the default input, bytes() works even when inputPacking is
// never called.
ModelFileWriter::ModelFileWriter() : inPacking(Packing::magnitude(4)) {}

ModelFileWriter& ModelFileWriter::magic(const std::string& text) {
  magicText = text;
  return *this;
}
ModelFileWriter& ModelFileWriter::version(int v) {
  fileVersion = v;
  return *this;
}
ModelFileWriter& ModelFileWriter::modelId(int value) {
  id = value;
  return *this;
}
ModelFileWriter& ModelFileWriter::sampleRate(double value) {
  rate = value;
  return *this;
}
ModelFileWriter& ModelFileWriter::inputChannels(int n) {
  inChannels = n;
  return *this;
}
ModelFileWriter& ModelFileWriter::inputPacking(const Packing& packing) {
  inPacking = packing;
  return *this;
}
ModelFileWriter& ModelFileWriter::skipSensitivity(int flag) {
  skip = flag;
  return *this;
}
ModelFileWriter& ModelFileWriter::outputChannels(int n) {
  outChannels = n;
  return *this;
}
ModelFileWriter& ModelFileWriter::busNames(const std::vector<std::string>& namesWithResidual) {
  // The residual is counted in the list, so bytes() writes size - 1 as the bus count unless
  // busCount overrides it; {"Mask", "Residual"} gives 1.
  buses = namesWithResidual;
  return *this;
}
ModelFileWriter& ModelFileWriter::busCount(int n) {
  busCountOverride = n;
  return *this;
}
ModelFileWriter& ModelFileWriter::outputPacking(const Packing& packing) {
  outPacking = packing;
  return *this;
}
ModelFileWriter& ModelFileWriter::fftSize(int n) {
  fft = n;
  return *this;
}
ModelFileWriter& ModelFileWriter::windowSize(int n) {
  window = n;
  return *this;
}
ModelFileWriter& ModelFileWriter::hopSize(int n) {
  hop = n;
  return *this;
}
// Layers are written in the order they are begun; the returned Layer collects that layer's fields.
ModelFileWriter::Layer& ModelFileWriter::beginLayer(const std::string& name, int typeCode) {
  Layer& layer = layers.emplace_back();
  layer.name = name;
  layer.typeCode = typeCode;
  return layer;
}
ModelFileWriter& ModelFileWriter::layerCount(int n) {
  layerCountOverride = n;
  return *this;
}
ModelFileWriter& ModelFileWriter::output(const std::string& name) {
  outputName = name;
  return *this;
}

std::string ModelFileWriter::bytes() const {
  ByteWriter w;
  w.string(magicText).int32(fileVersion).int16(id).float64(rate).int8(inChannels);
  w.int8(inPacking.format).raw(inPacking.parameters);
  w.int8(skip).int8(outChannels);
  // The bus count and the names exist only from version 0x1006 on.
  if (fileVersion >= 0x1006) {
    w.int8(busCountOverride.value_or(static_cast<int>(buses.size()) - 1));
    for (const std::string& name : buses) w.string(name);
  }
  // When no output packing was set, the input packing is written again.
  const Packing& out = outPacking.value_or(inPacking);
  w.int8(out.format).raw(out.parameters);
  w.int16(fft);
  // Only version 0x1004 leaves out the window size.
  if (fileVersion != 0x1004) w.int16(window);
  w.int16(hop);
  // layerCount can write a count that differs from the layers that follow.
  w.int32(layerCountOverride.value_or(static_cast<int>(layers.size())));
  for (const Layer& layer : layers) {
    w.string(layer.name).uint16(layer.typeCode);
    for (const auto& field : layer.fields) field(w, fileVersion);
  }
  w.string(outputName);
  return w.bytes();
}

void ModelFileWriter::write(const std::string& path) const { writeBytes(path, bytes()); }

// Opens an existing file only and throws runtime_error naming the path when that fails.
std::shared_ptr<FileStream> openForReading(const std::string& path) {
  auto stream = std::make_shared<FileStream>();
  if (!stream->open(File(path), FileStream::Read, FileStream::OpenExisting))
    throw std::runtime_error("cannot open " + path);
  return stream;
}

}  // namespace orvan::test
