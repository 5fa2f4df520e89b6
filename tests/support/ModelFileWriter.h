#pragma once
// Test support: builds model files byte by byte, so that every test writes the
// exact small file it needs (no binary fixtures). Numbers are little-endian.
//
//   ModelFileWriter w;                                // a valid identity model
//   w.version(0x1008).inputPacking(Packing::split(2, 2));
//   w.beginLayer("gain", 4).inputName("input").tensor({1, 1, 1}, {0.5f}).int8(1);
//   w.output("gain").write(folder.file("m.model"));
//
// Layer bodies are appended field by field; tensor records take the element
// type byte of the file's version (set before or after the layers).

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DspCore/FileStream.h"
#include "neural/Tensor.h"

namespace orvan::test {

// Appends model-file fields to a byte string.
class ByteWriter {
 public:
  ByteWriter& int8(int v) { return put<std::int8_t>(v); }
  ByteWriter& uint8(int v) { return put<std::uint8_t>(v); }
  ByteWriter& int16(int v) { return put<std::int16_t>(v); }
  ByteWriter& uint16(int v) { return put<std::uint16_t>(v); }
  ByteWriter& int32(int v) { return put<std::int32_t>(v); }
  ByteWriter& float32(float v) { return put<float>(v); }
  ByteWriter& float64(double v) { return put<double>(v); }
  ByteWriter& string(const std::string& text);  // int32 length, then the bytes
  ByteWriter& raw(const std::string& bytes);
  // A tensor record as a file of the given version holds it: float32 values.
  ByteWriter& tensor(const std::vector<int>& shape, const std::vector<float>& values, int version);
  // The same with float16 values given as their bit patterns.
  ByteWriter& tensorHalf(const std::vector<int>& shape, const std::vector<std::uint16_t>& halves,
                         int version);
  // Any tensor record, well-formed or not: the element-type byte (written from
  // 0x1009 on), the rank byte, the dims and the data bytes exactly as given.
  ByteWriter& tensorRecord(int elementType, int rank, const std::vector<int>& dims, const std::string& data,
                           int version);

  const std::string& bytes() const { return buffer; }

 private:
  template <typename V>
  ByteWriter& put(V v) {
    buffer.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  std::string buffer;
};

// An input or output packing format with its parameters.
struct Packing {
  static Packing magnitude(int numOfBins);                                  // 1
  static Packing split(int splitBin, int count);                            // 2
  static Packing complex(int numOfBins);                                    // 4
  static Packing splitHistory(int splitBin, int count, int historyFrames);  // 5
  static Packing grouped(int splitBin, int count, int groupSize);           // 6
  // Only the code byte, for codes that are no format.
  static Packing code(int format);

  int format = 0;
  std::string parameters;  // the bytes after the code
};

class ModelFileWriter {
 public:
  // One layer record: name, uint16 type code, then the body as appended.
  class Layer {
   public:
    Layer& inputName(const std::string& name) { return string(name); }
    // Multi-input framing: int16 count, then the names.
    Layer& inputNames(const std::vector<std::string>& names);
    Layer& tensor(const std::vector<int>& shape, const std::vector<float>& values);
    Layer& tensor(const Tensor<float>& t);  // float32, its shape and element-count values
    Layer& tensorHalf(const std::vector<int>& shape, const std::vector<std::uint16_t>& halves);
    Layer& tensorRecord(int elementType, int rank, const std::vector<int>& dims, const std::string& data);
    Layer& int8(int v);
    Layer& uint8(int v);
    Layer& int16(int v);
    Layer& uint16(int v);
    Layer& int32(int v);
    Layer& float32(float v);
    Layer& float64(double v);
    Layer& string(const std::string& text);
    Layer& raw(const std::string& bytes);

   private:
    friend class ModelFileWriter;
    Layer& add(std::function<void(ByteWriter&, int version)> field);
    std::string name;
    int typeCode = 0;
    std::vector<std::function<void(ByteWriter&, int)>> fields;
  };

  // Defaults: "ORVAN.model", version 0x100a, 44.1 kHz, one channel,
  // Packing::magnitude(4) on both sides, buses "Processed" and "Residual",
  // FFT 8, window 8, hop 4, no layers, output record "input" (identity).
  ModelFileWriter();

  ModelFileWriter& magic(const std::string& text);
  ModelFileWriter& version(int v);
  ModelFileWriter& modelId(int id);
  ModelFileWriter& sampleRate(double rate);
  ModelFileWriter& inputChannels(int n);
  // Also the output packing, unless outputPacking is set.
  ModelFileWriter& inputPacking(const Packing& packing);
  ModelFileWriter& skipSensitivity(int flag);
  ModelFileWriter& outputChannels(int n);
  // Bus names with the residual last; the bus count written is size - 1.
  ModelFileWriter& busNames(const std::vector<std::string>& namesWithResidual);
  // Writes this bus count whatever the names say.
  ModelFileWriter& busCount(int n);
  ModelFileWriter& outputPacking(const Packing& packing);
  ModelFileWriter& fftSize(int n);
  ModelFileWriter& windowSize(int n);  // not written in 0x1004 files
  ModelFileWriter& hopSize(int n);
  // Starts a layer record; append its body to the returned record.
  Layer& beginLayer(const std::string& name, int typeCode);
  // Writes this layer count whatever the records say.
  ModelFileWriter& layerCount(int n);
  ModelFileWriter& output(const std::string& name);

  int getVersion() const { return fileVersion; }
  std::string bytes() const;
  void write(const std::string& path) const;

 private:
  std::string magicText = "ORVAN.model";
  int fileVersion = 0x100a;
  int id = 0;
  double rate = 44100.0;
  int inChannels = 1;
  Packing inPacking;
  std::optional<Packing> outPacking;
  int skip = 0;
  int outChannels = 1;
  std::vector<std::string> buses{"Processed", "Residual"};
  std::optional<int> busCountOverride;
  int fft = 8, window = 8, hop = 4;
  std::list<Layer> layers;
  std::optional<int> layerCountOverride;
  std::string outputName = "input";
};

// Opens path for reading as the library does (Read, OpenExisting); throws
// std::runtime_error when it cannot.
std::shared_ptr<FileStream> openForReading(const std::string& path);

}  // namespace orvan::test
