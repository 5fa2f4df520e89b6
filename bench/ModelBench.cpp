// One frame of the encoder/decoder model (tests/support/EncoderDecoderModel.h,
// 12 M multiply-adds) through the tensor interface, as a host drives it:
// orvanAddTensor of a [1, 448, 4] frame, then orvanGetTensor of its masks.
// Reports the multiply-adds per frame, FLOP/s (2 per multiply-add) and their
// share of the variant's measured peak (MachinePeak.h). Beside it, the
// graph's own cost per layer, from a chain of layers that do almost nothing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "MachinePeak.h"
#include "OrvanEngine.h"
#include "support/EncoderDecoderModel.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace {

using namespace orvan::test::encoderDecoder;

void BM_EncoderDecoderFrame(benchmark::State& state) {
  orvan::test::TempFolder folder;
  const std::string path = folder.file("encoderDecoder.model");
  orvan::test::writeEncoderDecoderModel(path);
  void* model = orvanCreateModel(path.c_str());
  if (model == nullptr) {
    state.SkipWithError("the library refused the encoder/decoder model");
    return;
  }
  const int shape[3] = {1, kFeatures, kColumns};
  std::vector<float> frame(kFeatures * kColumns), masks(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = 3.0f * std::sin(0.37f * static_cast<float>(i));
  // The first frames shape the layers' buffers.
  for (int n = 0; n < 4; ++n) orvanAddTensor(model, frame.data(), 3, shape);

  const orvan::bench::LoopTimer loop;
  for (auto _ : state) {
    orvanAddTensor(model, frame.data(), 3, shape);
    if (!orvanGetTensor(model, masks.data())) {
      state.SkipWithError("a frame gave no masks");
      break;
    }
    benchmark::DoNotOptimize(masks.data());
  }
  orvan::bench::reportMultiplyAdds(state, loop, kMultiplyAddsPerFrame);
  orvanDeleteModel(model);
}
BENCHMARK(BM_EncoderDecoderFrame)->Unit(benchmark::kMicrosecond);

// The graph's own cost per layer: a chain of 32 ReLU layers on a frame of
// one value, through the tensor interface, so a frame is almost nothing but
// 32 pushes handed on. "layer" is the time per layer (frame time / 32).
void BM_LayerChainFrame(benchmark::State& state) {
  constexpr int kLayers = 32;
  orvan::test::ModelFileWriter writer;
  std::string previous = "input";
  for (int i = 0; i < kLayers; ++i) {
    const std::string name = "relu" + std::to_string(i);
    writer.beginLayer(name, 4).inputName(previous);
    previous = name;
  }
  writer.output(previous);
  orvan::test::TempFolder folder;
  const std::string path = folder.file("chain.model");
  writer.write(path);
  void* model = orvanCreateModel(path.c_str());
  if (model == nullptr) {
    state.SkipWithError("the library refused the chain model");
    return;
  }
  const int shape[3] = {1, 1, 1};
  float value = -0.5f, result = 0.0f;
  for (auto _ : state) {
    orvanAddTensor(model, &value, 3, shape);
    orvanGetTensor(model, &result);
    benchmark::DoNotOptimize(result);
  }
  state.counters["layer"] = benchmark::Counter(
      kLayers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  orvanDeleteModel(model);
}
BENCHMARK(BM_LayerChainFrame);

}  // namespace
