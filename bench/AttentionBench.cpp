// Time per push of the self-attention layer on one frame [1, F, C], with and
// without its time filter. The layer is read by the model reader's registry
// from a record written with the tests' model-file writer and has no
// consumers, so a push is the layer's own work: the history ring, the filter
// and the column mixing. Arguments: features F, columns C and taps H (0: no
// filter). Reports its multiply-adds per push and their share of the
// variant's measured peak (MachinePeak.h), and "allocs", the allocator calls
// per push after a first push.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MachinePeak.h"
#include "neural/InputLayer.h"
#include "neural/LayerRegistry.h"
#include "support/AllocationCounter.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace {

using orvan::BaseLayer;
using orvan::InputLayer;
using orvan::LayerMap;
using orvan::LayerRegistry;
using orvan::Tensor;
using orvan::test::ByteWriter;

constexpr int kVersion = 0x100a;
constexpr int kSelfAttention = 19;

// n values that cycle through a few weights of both signs.
std::vector<float> weights(int n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = 0.125f * static_cast<float>(i % 7) - 0.375f;
  return v;
}

std::shared_ptr<BaseLayer<float>> readLayer(LayerMap& layers, const ByteWriter& body) {
  orvan::test::TempFolder folder;
  const std::string path = folder.file("record");
  orvan::test::writeBytes(path, body.bytes());
  auto layer = LayerRegistry::create(kSelfAttention, layers, orvan::test::openForReading(path), kVersion);
  if (!layer) throw std::logic_error("no self-attention layer registered");
  return layer;
}

void BM_SelfAttentionPush(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
  const int taps = static_cast<int>(state.range(2));
  ByteWriter body;
  body.string("input")
      .tensor({c, c}, weights(c * c), kVersion)
      .tensor({f, c}, weights(f * c), kVersion)
      .int8(0);
  if (taps > 0)
    body.tensor({taps, c}, weights(taps * c), kVersion);
  else
    body.tensor({}, {}, kVersion);

  LayerMap layers;
  auto input = std::make_shared<InputLayer<float>>();
  layers["input"] = input;
  auto layer = readLayer(layers, body);

  Tensor<float> frame({1, f, c});
  for (int i = 0; i < frame.getElementCount(); ++i)
    frame.getWritableValues()[i] = 0.01f * static_cast<float>((i * 37) % 201) - 1.0f;
  layer->push(frame, nullptr);  // sizes the ring and the kept tensors
  const orvan::test::AllocationCounter allocations;
  const orvan::bench::LoopTimer loop;
  for (auto _ : state) benchmark::DoNotOptimize(layer->push(frame, nullptr));
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations.calls()), benchmark::Counter::kAvgIterations);
  // The filter's multiply-add per tap and value, then the C x C mixing per row.
  orvan::bench::reportMultiplyAdds(state, loop, std::int64_t{f} * c * (taps + c));
}
// The representative shape with 8 taps and without a filter; a mono spectral
// frame of 513 rows in one column; a wide frame with fewer rows than columns.
BENCHMARK(BM_SelfAttentionPush)
    ->ArgNames({"F", "C", "H"})
    ->Args({64, 32, 8})
    ->Args({64, 32, 0})
    ->Args({513, 1, 4})
    ->Args({256, 4, 4})
    ->Args({16, 128, 8});

}  // namespace
