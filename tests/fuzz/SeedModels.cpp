#include "SeedModels.h"

#include <cstdint>
#include <functional>

#include "support/ModelFileWriter.h"

namespace orvan::fuzz {

namespace {

using test::ModelFileWriter;
using test::Packing;
using Layer = ModelFileWriter::Layer;

// A packing with the input tensor it gives for a spectrum of 9 bins (FFT 16).
struct PackingCase {
  const char* name;
  Packing packing;
  int features;
  bool partsInColumns;  // two columns per channel
};

std::vector<PackingCase> packings() {
  return {
      {"magnitude", Packing::magnitude(9), 9, false},
      {"split", Packing::split(2, 7), 15, false},
      {"complex", Packing::complex(9), 9, true},
      {"grouped", Packing::grouped(1, 8, 3), 3, true},  // a partial last group
      {"history", Packing::splitHistory(2, 7, 1), 15, false},
  };
}

// The graph tensor a layer sees and how its weights are stored.
struct Context {
  int features;
  int columns;
  int version;
  bool half;  // float16 weights (from version 0x1009 on)
};

std::vector<float> ramp(int n, float scale) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = scale * static_cast<float>((i % 7) - 3);
  return v;
}

// Float16 bit patterns of small values, with an infinity and a NaN among them
// once there are enough values.
std::vector<std::uint16_t> halves(int n) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(n));
  const std::uint16_t pattern[] = {0x3c00, 0xb800, 0x3400, 0x0001, 0x8000, 0x7c00, 0x7e00, 0x3a00};
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = pattern[i % 8];
  return v;
}

void weights(Layer& layer, const std::vector<int>& shape, float scale, const Context& c) {
  int n = 1;
  for (int d : shape) n *= d;
  if (c.half)
    layer.tensorHalf(shape, halves(n));
  else
    layer.tensor(shape, ramp(n, scale));
}

// Appends one record of kind code reading from input; returns the layer that
// carries its result (Concat and Arithmetic add a ReLU branch first).
std::string addKind(ModelFileWriter& w, int code, const std::string& input, const std::string& name,
                    Context& c) {
  const int f = c.features, cols = c.columns;
  switch (code) {
    case 4:
    case 5:
    case 6:
    case 17:
    case 20:
      w.beginLayer(name, code).inputName(input);
      break;
    case 12:
      w.beginLayer(name, code).inputName(input).float32(0.1f);
      break;
    case 7: {
      Layer& l = w.beginLayer(name, code).inputName(input);
      if (c.version >= 0x100a) {
        l.int8(cols % 2);
        weights(l, {cols}, 0.5f, c);
        weights(l, {cols}, 0.125f, c);
      } else {
        weights(l, {cols}, 0.125f, c);
        weights(l, {cols}, 0.5f, c);
      }
      break;
    }
    case 14: {
      Layer& l = w.beginLayer(name, code).inputName(input);
      weights(l, {f, f, cols}, 0.25f, c);
      weights(l, {f, cols}, 0.5f, c);
      break;
    }
    case 16: {
      Layer& l = w.beginLayer(name, code).inputName(input);
      weights(l, {3}, 0.25f, c);
      break;
    }
    case 23:
      w.beginLayer(name, code).inputName(input).float32(0.9f).float32(0.99f).float32(1e-3f);
      break;
    case 22: {
      // One band per row: row 0 alone, then each row with the one before.
      Layer& l = w.beginLayer(name, code).inputName(input).int16(f);
      for (int r = 0; r < f; ++r) {
        l.int16(r == 0 ? 0 : r - 1);
        weights(l, {r == 0 ? 1 : 2}, 0.5f, c);
      }
      break;
    }
    case 9:
      w.beginLayer(name + "Branch", 4).inputName(input);
      w.beginLayer(name, code).inputNames({input, name + "Branch"});
      c.columns *= 2;
      break;
    case 18:
      w.beginLayer(name + "Branch", 6).inputName(input);
      w.beginLayer(name, code).inputNames({input, name + "Branch"}).int8(f % 5);
      break;
    default:
      break;
  }
  return name;
}

const int kKinds[] = {4, 5, 6, 7, 9, 12, 14, 16, 17, 18, 20, 22, 23};

ModelFileWriter base(const PackingCase& p, int channels, int version) {
  ModelFileWriter w;
  w.version(version).sampleRate(16000.0).inputChannels(channels).outputChannels(channels);
  w.inputPacking(p.packing).fftSize(16).windowSize(16).hopSize(4);
  return w;
}

Context contextFor(const PackingCase& p, int channels, int version, bool half) {
  return {p.features, p.partsInColumns ? 2 * channels : channels, version, half && version >= 0x1009};
}

}  // namespace

std::vector<Seed> seedModels() {
  std::vector<Seed> seeds;
  const std::vector<PackingCase> all = packings();

  // Identity models of every version and packing, both magics.
  for (int version = 0x1004; version <= 0x100a; ++version) {
    for (const PackingCase& p : all) {
      ModelFileWriter w = base(p, 1 + version % 2, version);
      w.magic(version % 3 == 0 ? "Qelt.model" : "ORVAN.model").skipSensitivity(version % 2);
      seeds.push_back({"identity-" + std::to_string(version) + "-" + p.name, w.output("input").bytes()});
    }
  }

  // Every kind alone, on every packing, in float32 and (where the version has
  // it) float16.
  int turn = 0;
  for (int code : kKinds) {
    for (const PackingCase& p : all) {
      const int version = 0x1007 + turn++ % 4;
      const int channels = 1 + turn % 2;
      Context c = contextFor(p, channels, version, turn % 3 == 0);
      ModelFileWriter w = base(p, channels, version);
      w.output(addKind(w, code, "input", "k" + std::to_string(code), c));
      seeds.push_back({"kind" + std::to_string(code) + "-" + p.name, w.bytes()});
    }
  }

  // Every kind in one chain, ending in a concat and an arithmetic join.
  for (const PackingCase& p : all) {
    for (bool half : {false, true}) {
      Context c = contextFor(p, 1, 0x100a, half);
      ModelFileWriter w = base(p, 1, 0x100a);
      std::string last = "input";
      for (int code : kKinds) last = addKind(w, code, last, "c" + std::to_string(code), c);
      seeds.push_back({std::string("chain-") + p.name + (half ? "-half" : ""), w.output(last).bytes()});
    }
  }

  // Two buses in mask mode: the concat doubles the columns, so the output
  // carries one channel per bus.
  for (const PackingCase& p : all) {
    Context c = contextFor(p, 1, 0x100a, false);
    ModelFileWriter w = base(p, 1, 0x100a);
    w.busNames({"Voice", "Music", "Rest"}).skipSensitivity(0);
    const std::string last = addKind(w, 9, addKind(w, 6, "input", "mask", c), "both", c);
    seeds.push_back({std::string("buses-") + p.name, w.output(last).bytes()});
  }
  return seeds;
}

}  // namespace orvan::fuzz
