#pragma once
// Seed models for the fuzzers, written with the model-file writer: every
// registered layer kind, every packing format, every file version, float16
// weights (with the bit patterns of infinities and NaNs among them), several
// buses, mask and direct mode. All of them load; their blockings suit a
// processor at 8 to 96 kHz.

#include <string>
#include <vector>

namespace orvan::fuzz {

struct Seed {
  std::string name;
  std::string bytes;  // a model file, without knob bytes
};

std::vector<Seed> seedModels();

}  // namespace orvan::fuzz
