// orvan_make_model <name> <path>: writes the named fixture model to path, for
// test programs that cannot use the C++ model-file writer (the C tests).

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "support/DemoModels.h"
#include "support/ModelFileWriter.h"

namespace {

using orvan::test::ModelFileWriter;
using orvan::test::Packing;

// "input" straight to "output": every pushed tensor comes back unchanged.
ModelFileWriter identity() {
  ModelFileWriter w;
  w.sampleRate(44100.0).inputChannels(2).inputPacking(Packing::complex(4));
  w.fftSize(8).windowSize(8).hopSize(4);
  return w.output("input");
}

// A 48 kHz STFT model in direct mode whose graph passes the packed spectrum
// through: a processor built on it returns its input, delayed by its latency.
ModelFileWriter passthrough() {
  ModelFileWriter w;
  w.sampleRate(48000.0).inputChannels(1).outputChannels(1).inputPacking(Packing::complex(257));
  w.skipSensitivity(1).busNames({"Processed", "Residual"});
  w.fftSize(512).windowSize(512).hopSize(256);
  return w.output("input");
}

// Each fixture writes its model to the path it is given.
std::function<void(const std::string&)> writing(ModelFileWriter (*make)()) {
  return [make](const std::string& path) { make().write(path); };
}

const std::map<std::string, std::function<void(const std::string&)>> kFixtures = {
    {"identity", writing(identity)},
    {"passthrough", writing(passthrough)},
    {"noisegate", orvan::test::writeNoiseGateModel},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || kFixtures.count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: orvan_make_model <name> <path>; names:");
    for (const auto& fixture : kFixtures) std::fprintf(stderr, " %s", fixture.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  try {
    kFixtures.at(argv[1])(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvan_make_model: %s\n", e.what());
    return 1;
  }
  return 0;
}
