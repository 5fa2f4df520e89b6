// Time per push of the activation, normalisation, dense, frequency-rescale,
// concat, arithmetic and convolution layers on frame-sized tensors. Each layer is read by
// the model reader's registry from a record built here in memory, exactly as a
// model file holds it, and has no consumers, so a push is the layer's own work.
// Layers that multiply and add report their multiply-adds per push and the
// share of the variant's measured peak they reach; element-wise layers report
// the bytes of input and output per push and their share of the measured copy
// bandwidth (MachinePeak.h). "allocs" counts allocator calls per push after a
// first push.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MachinePeak.h"
#include "neural/InputLayer.h"
#include "neural/LayerRegistry.h"
#include "support/AllocationCounter.h"

namespace {

using orvan::BaseLayer;
using orvan::InputLayer;
using orvan::LayerMap;
using orvan::LayerRegistry;
using orvan::Tensor;
using orvan::bench::reportBytes;
using orvan::bench::reportMultiplyAdds;

constexpr int kVersion = 0x100a;

// A record body, appended field by field in the model file's byte order.
class Record {
 public:
  Record& int8(int v) { return put<std::int8_t>(static_cast<std::int8_t>(v)); }
  Record& int16(int v) { return put<std::int16_t>(static_cast<std::int16_t>(v)); }
  Record& float32(float v) { return put<float>(v); }
  Record& string(const std::string& s) {
    put<std::int32_t>(static_cast<std::int32_t>(s.size()));
    bytes += s;
    return *this;
  }
  // A float32 tensor record of shape whose values cycle through a few weights.
  Record& tensor(const std::vector<int>& shape) {
    put<std::uint8_t>(1);
    put<std::int8_t>(static_cast<std::int8_t>(shape.size()));
    std::int64_t count = 1;
    for (int dim : shape) put<std::int32_t>(dim), count *= dim;
    for (std::int64_t i = 0; i < count; ++i) put<float>(0.25f * static_cast<float>(i % 7) - 0.5f);
    return *this;
  }
  std::string bytes;

 private:
  template <typename V>
  Record& put(V v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
};

class ByteStream : public orvan::InputStream {
 public:
  explicit ByteStream(std::string bytes) : bytes(std::move(bytes)) {}
  int read(void* buffer, int count) override {
    const int n = static_cast<int>(std::min<std::int64_t>(count, getLength() - position));
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
    position += n;
    return n;
  }
  bool setPosition(std::int64_t p) override { return p >= 0 && (position = p, true); }
  std::int64_t getPosition() const override { return position; }
  std::int64_t getLength() const override { return static_cast<std::int64_t>(bytes.size()); }
  void close() override {}

 private:
  std::string bytes;
  std::int64_t position = 0;
};

// Layers read from records against sources "input", "a" and "b".
struct Graph {
  Graph() {
    layers["input"] = std::make_shared<InputLayer<float>>();
    layers["a"] = a;
    layers["b"] = b;
  }
  std::shared_ptr<BaseLayer<float>> read(int typeCode, const Record& body) {
    auto layer = LayerRegistry::create(typeCode, layers, std::make_shared<ByteStream>(body.bytes), kVersion);
    if (!layer) throw std::logic_error("no such layer kind");
    return layer;
  }
  LayerMap layers;
  std::shared_ptr<InputLayer<float>> a = std::make_shared<InputLayer<float>>();
  std::shared_ptr<InputLayer<float>> b = std::make_shared<InputLayer<float>>();
};

Tensor<float> frame(int slices, int features, int columns) {
  Tensor<float> t({slices, features, columns});
  for (int i = 0; i < t.getElementCount(); ++i)
    t.getWritableValues()[i] = 0.01f * static_cast<float>((i * 37) % 201) - 1.0f;
  return t;
}

void reportAllocations(benchmark::State& state, const orvan::test::AllocationCounter& counter) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(counter.calls()), benchmark::Counter::kAvgIterations);
}

// Times the pushes, after a first that shapes the layer's kept tensors; the
// timer it returns covers them, for the counters.
orvan::bench::LoopTimer timePushes(benchmark::State& state, BaseLayer<float>& layer,
                                   const Tensor<float>& input) {
  layer.push(input, nullptr);
  const orvan::test::AllocationCounter allocations;
  const orvan::bench::LoopTimer loop;
  for (auto _ : state) benchmark::DoNotOptimize(layer.push(input, nullptr));
  reportAllocations(state, allocations);
  return loop;
}

// Bytes of a push that reads input and writes an output of its size.
std::int64_t inAndOut(const Tensor<float>& input) { return 2 * std::int64_t{4} * input.getElementCount(); }

// The frequency taps of a filter whose bin i < bins meets bins i * stride -
// pad + k, k < kF, of a frame of frameBins bins, pad = (kF - stride) / 2,
// counting those inside the frame: a convolution's output bins meeting its
// input, or a transposed convolution's input bins feeding its output.
std::int64_t tapsInside(int frameBins, int bins, int stride, int kF) {
  const int pad = (kF - stride) / 2;
  std::int64_t taps = 0;
  for (int i = 0; i < bins; ++i) {
    const int first = i * stride - pad;
    taps += std::max(0, std::min(frameBins - first, kF) - std::max(0, -first));
  }
  return taps;
}

constexpr int kFeatures = 256, kColumns = 32;

// Element-wise and normalising kinds on [1, 256, 32].
void BM_LayerPush(benchmark::State& state, int typeCode, Record body) {
  Graph graph;
  auto layer = graph.read(typeCode, body);
  const Tensor<float> input = frame(1, kFeatures, kColumns);
  const auto loop = timePushes(state, *layer, input);
  reportBytes(state, loop, inAndOut(input));
}

Record input() { return Record().string("input"); }

BENCHMARK_CAPTURE(BM_LayerPush, ReLU, 4, input());
BENCHMARK_CAPTURE(BM_LayerPush, ELU, 5, input());
BENCHMARK_CAPTURE(BM_LayerPush, Sigmoid, 6, input());
BENCHMARK_CAPTURE(BM_LayerPush, LeakyReLU, 12, input().float32(0.1f));
BENCHMARK_CAPTURE(BM_LayerPush, Softplus, 17, input());
BENCHMARK_CAPTURE(BM_LayerPush, HardSigmoid, 20, input());
BENCHMARK_CAPTURE(BM_LayerPush, NormAffine, 7, input().int8(0).tensor({kColumns}).tensor({kColumns}));
BENCHMARK_CAPTURE(BM_LayerPush, NormRms, 7, input().int8(1).tensor({kColumns}).tensor({kColumns}));
BENCHMARK_CAPTURE(BM_LayerPush, PreNorm, 16, input().tensor({8}));
// One column, as in a mono spectral model: a row is a single value.
void BM_NormOneColumnPush(benchmark::State& state) {
  Graph graph;
  auto layer = graph.read(7, input().int8(static_cast<int>(state.range(0))).tensor({1}).tensor({1}));
  const Tensor<float> x = frame(1, 513, 1);
  const auto loop = timePushes(state, *layer, x);
  reportBytes(state, loop, inAndOut(x));
}
BENCHMARK(BM_NormOneColumnPush)->Arg(0)->Arg(1);

BENCHMARK_CAPTURE(BM_LayerPush, ARPreNorm, 23, input().float32(0.9f).float32(0.99f).float32(1e-3f));

// Dense on [1, F, C]: F x F x C weights; [1, 64, 32] is the encoder/decoder model's band mixing.
void BM_DensePush(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
  Graph graph;
  auto layer = graph.read(14, input().tensor({f, f, c}).tensor({f, c}));
  const auto loop = timePushes(state, *layer, frame(1, f, c));
  reportMultiplyAdds(state, loop, std::int64_t{f} * f * c);
}
BENCHMARK(BM_DensePush)->Args({64, 32})->Args({64, 8})->Args({64, 1});

// Frequency rescale of 256 rows into 128 overlapping bands of 4 rows.
void BM_FrequencyRescalePush(benchmark::State& state) {
  Record body = input();
  const int bands = kFeatures / 2, length = 4;
  body.int16(bands);
  for (int r = 0; r < bands; ++r) body.int16(std::min(2 * r, kFeatures - length)).tensor({length});
  Graph graph;
  auto layer = graph.read(22, body);
  const auto loop = timePushes(state, *layer, frame(1, kFeatures, kColumns));
  reportMultiplyAdds(state, loop, std::int64_t{bands} * length * kColumns);
}
BENCHMARK(BM_FrequencyRescalePush);

// The two-input kinds, each input sending one slice per frame; a frame is
// the push from "a" (queued) and the push from "b" (fires).
void BM_TwoInputPush(benchmark::State& state, int typeCode, Record body, int columnsPerInput) {
  Graph graph;
  auto layer = graph.read(typeCode, body);
  const Tensor<float> x = frame(1, kFeatures, columnsPerInput), y = frame(1, kFeatures, columnsPerInput);
  layer->push(x, graph.a.get());
  layer->push(y, graph.b.get());
  const orvan::test::AllocationCounter allocations;
  const orvan::bench::LoopTimer loop;
  for (auto _ : state) {
    layer->push(x, graph.a.get());
    benchmark::DoNotOptimize(layer->push(y, graph.b.get()));
  }
  reportAllocations(state, allocations);
  reportBytes(state, loop, 2 * inAndOut(x));
}
BENCHMARK_CAPTURE(BM_TwoInputPush, Concat, 9, Record().int16(2).string("a").string("b"), kColumns / 2);
BENCHMARK_CAPTURE(BM_TwoInputPush, ArithmeticAdd, 18, Record().int16(2).string("a").string("b").int8(2),
                  kColumns);

// Convolutions, timed per pushed slice; the rings are filled by earlier
// pushes. Conv: weights [kT, kF, Cin, Cout], strides 1 unless given.
void BM_ConvPush(benchmark::State& state) {
  const int features = static_cast<int>(state.range(0)), columns = static_cast<int>(state.range(1));
  const int cin = static_cast<int>(state.range(2)), cout = static_cast<int>(state.range(3));
  const int strideF = static_cast<int>(state.range(4));
  const int kT = static_cast<int>(state.range(5)), kF = static_cast<int>(state.range(6));
  Graph graph;
  auto layer = graph.read(
      2, input().tensor({kT, kF, cin, cout}).tensor({cout}).int8(1).int8(strideF).int8(1).int8(0).int8(0));
  const auto loop = timePushes(state, *layer, frame(1, features, columns));
  const bool depthwise = cin == 1 && columns != 1;
  reportMultiplyAdds(
      state, loop, kT * tapsInside(features, features / strideF, strideF, kF) * (depthwise ? 1 : cin) * cout);
}
BENCHMARK(BM_ConvPush)
    ->ArgNames({"F", "C", "Cin", "Cout", "strideF", "kT", "kF"})
    ->Args({256, 32, 32, 32, 1, 3, 3})  // 3x3, 32 -> 32 channels
    ->Args({256, 16, 16, 16, 1, 3, 3})  // 3x3, 16 -> 16 channels
    ->Args({256, 16, 16, 32, 2, 3, 3})  // 3x3, 16 -> 32 channels, every second bin
    ->Args({448, 32, 32, 32, 2, 3, 3})  // 3x3, 32 -> 32 channels, every second bin
    ->Args({448, 4, 4, 32, 1, 1, 5})    // 1x5, 4 -> 32 channels: few input channels
    ->Args({448, 64, 64, 4, 1, 1, 1})   // 1x1, 64 -> 4 channels: few output channels
    ->Args({256, 1, 1, 16, 1, 3, 3})    // 3x3, one column -> 16 channels
    ->Args({256, 16, 1, 16, 1, 3, 3});  // 3x3 depthwise, 16 channels

// Separable 3 x 5 filter on every column of [1, 256, 32].
void BM_SeparableChannelConvPush(benchmark::State& state) {
  Graph graph;
  auto layer = graph.read(15, input().tensor({3}).tensor({5}));
  const auto loop = timePushes(state, *layer, frame(1, kFeatures, kColumns));
  reportMultiplyAdds(state, loop,
                     (3 * std::int64_t{kFeatures} + tapsInside(kFeatures, kFeatures, 1, 5)) * kColumns);
}
BENCHMARK(BM_SeparableChannelConvPush);

// Transposed kT x 4 kernel, strides strideT and 2: a slice [1, F, Cin]
// becomes strideT frames [2 F, Cout]. Without consumers they all leave in the
// push that made them.
void BM_TransposedConvPush(benchmark::State& state) {
  const int features = static_cast<int>(state.range(0)), cin = static_cast<int>(state.range(1));
  const int cw = static_cast<int>(state.range(2)), cout = static_cast<int>(state.range(3));
  const int kT = static_cast<int>(state.range(4)), strideT = static_cast<int>(state.range(5));
  Graph graph;
  auto layer = graph.read(3, input()
                                 .tensor({kT, 4, cw, cin})
                                 .tensor({cout})
                                 .int16(cout)
                                 .int8(strideT)
                                 .int8(2)
                                 .int8(0)
                                 .int8(0)
                                 .int8(0));
  const auto loop = timePushes(state, *layer, frame(1, features, cin));
  // Input bin fi feeds output bins 2 fi - 1 + k that lie inside the 2 F bins.
  const std::int64_t taps = tapsInside(2 * features, features, 2, 4);
  reportMultiplyAdds(state, loop, kT * taps * cin * (cw == 1 && cout != 1 ? 1 : cw));
}
BENCHMARK(BM_TransposedConvPush)
    ->ArgNames({"F", "Cin", "Cw", "Cout", "kT", "strideT"})
    ->Args({128, 32, 16, 16, 4, 2})  // 4x4, 32 -> 16 channels
    ->Args({224, 32, 32, 32, 1, 1})  // 1x4, 32 -> 32 channels
    ->Args({128, 16, 1, 16, 4, 2});  // 4x4 depthwise, 16 channels

}  // namespace
