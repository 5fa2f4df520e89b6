// orvan_fuzz_seeds <folder>: writes the seed corpus for both fuzzers, one file
// per seed model with kKnobBytes knob bytes appended (a different pattern per
// file, so the seeds start from different spectra, tensors and formats).

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "FuzzKnobs.h"
#include "SeedModels.h"
#include "neural/NeuralModel.h"
#include "support/MemoryInputStream.h"
#include "support/TempFolder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvan_fuzz_seeds <folder>\n");
    return 2;
  }
  try {
    int k = 0;
    for (const orvan::fuzz::Seed& seed : orvan::fuzz::seedModels()) {
      // A seed that does not load would only teach the fuzzers the reader's refusals.
      orvan::NeuralModel<float> model;
      if (!model.loadModel(std::make_shared<orvan::test::MemoryInputStream>(seed.bytes))) {
        std::fprintf(stderr, "orvan_fuzz_seeds: seed %s does not load\n", seed.name.c_str());
        return 1;
      }
      std::string knobs;
      for (int i = 0; i < orvan::fuzz::kKnobBytes; ++i) knobs += static_cast<char>((k * 37 + i * 11) & 0xff);
      orvan::test::writeBytes(std::string(argv[1]) + "/" + seed.name + ".model", seed.bytes + knobs);
      ++k;
    }
    std::printf("%d seed models written to %s\n", k, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvan_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
