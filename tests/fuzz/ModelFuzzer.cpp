// Fuzzes the model reader and the layers behind it: any bytes go to
// NeuralModel::loadModel; a model that loads then runs a few frames on a small
// spectrum, takes a few raw tensor pushes as the tensor-level interface makes
// them, is reset and runs one more frame.
//
// The contract under test: a malformed file fails to load; a loaded model
// refuses a tensor or spectrum that does not fit it with std::invalid_argument
// (and a packing it cannot run with "Unknown packing format"); nothing else
// escapes, nothing reads or writes out of bounds, hangs or leaks.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "FuzzKnobs.h"
#include "neural/NeuralModel.h"
#include "support/MemoryInputStream.h"

namespace {

using orvan::ComplexSignal32;
using orvan::NeuralModel;
using orvan::Tensor;
using orvan::fuzz::Knobs;

float sampleValue(Knobs& knobs, int i) {
  switch (knobs.below(16)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -3.0e38f;
    case 3:
      return 0.0f;
    default:
      return 0.25f * static_cast<float>((i % 9) - 4);
  }
}

// Runs f and lets through only the failures a loaded model may report.
template <typename F>
void expectContract(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error& e) {
    if (std::strcmp(e.what(), "Unknown packing format") != 0) throw;
  }
}

void runFrames(NeuralModel<float>& model, Knobs& knobs, int frames) {
  // Usually every channel the model takes; sometimes one fewer (refused).
  const int channels = std::max(0, model.header().numOfInputChannels + knobs.between(-1, 1));
  const int bins = knobs.flag() && model.header().numOfBins <= 4096
                       ? model.header().numOfBins + knobs.below(3)
                       : knobs.below(40);
  ComplexSignal32 spectrum(channels, bins);
  for (int c = 0; c < channels; ++c) {
    std::complex<float>* x = spectrum.getWritableChannel(c);
    for (int b = 0; b < bins; ++b) x[b] = {sampleValue(knobs, b + c), 0.5f * sampleValue(knobs, b)};
  }
  for (int i = 0; i < frames; ++i) {
    model.setMaskExtrapolationEnabled(knobs.below(4) != 0);
    expectContract([&] { model.process(spectrum); });
  }
}

// A push as orvanAddTensor makes it: the collected outputs are joined.
void pushTensor(NeuralModel<float>& model, Knobs& knobs) {
  const bool fitsInput = knobs.flag() && model.header().numOfFeatures <= 4096;
  const int slices = knobs.below(4);
  const int features = fitsInput ? model.header().numOfFeatures : knobs.below(24);
  const int columns =
      fitsInput ? std::max(1, model.header().numOfInputChannels) * (1 + knobs.below(2)) : knobs.below(9);
  Tensor<float> tensor({slices, features, columns});
  float* values = tensor.getWritableValues();
  for (int i = 0; i < tensor.getElementCount(); ++i) values[i] = sampleValue(knobs, i);
  Tensor<float> result;
  expectContract([&] { model.pushTensor(tensor, result); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NeuralModel<float> model;
  auto stream = std::make_shared<orvan::test::MemoryInputStream>(
      std::string(reinterpret_cast<const char*>(data), size));
  if (!model.loadModel(stream)) return 0;

  Knobs knobs(data, size);
  runFrames(model, knobs, 3);
  for (int i = knobs.between(1, 3); i > 0; --i) pushTensor(model, knobs);
  model.resetState();
  runFrames(model, knobs, 1);
  pushTensor(model, knobs);
  return 0;
}
