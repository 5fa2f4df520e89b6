// The self-attention layer: files without and with the time filter, the
// slices its lookahead holds back and the latency it adds, results against a
// double-precision reference, reset, several consumers, inputs without values,
// and the records and pushes it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "LayerHarness.h"
#include "neural/layers/SelfAttentionLayer.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::LayerHarness;
using test::tensor;
using test::valuesOf;

constexpr int kAttention = 19;
constexpr int kV = LayerHarness::kVersion;

// The fields of a record body; lookahead and taps are written from 0x1007 on.
struct Record {
  std::vector<int> columnShape;
  std::vector<float> columnWeights;
  std::vector<int> biasShape;
  std::vector<float> bias;
  int lookahead = 0;
  std::vector<int> tapShape;  // [H, C]; no dims: no filter
  std::vector<float> taps;
};

ByteWriter body(const Record& r, int version = kV) {
  ByteWriter b;
  b.string("input").tensor(r.columnShape, r.columnWeights, version).tensor(r.biasShape, r.bias, version);
  if (version >= 0x1007) b.int8(r.lookahead).tensor(r.tapShape, r.taps, version);
  return b;
}

SelfAttentionLayer<float>& build(LayerHarness& h, const Record& r, int version = kV) {
  return dynamic_cast<SelfAttentionLayer<float>&>(*h.build(kAttention, body(r, version), version));
}

// Pushes t and returns every tensor that reached the output, in order.
std::vector<Tensor<float>> pushAll(LayerHarness& h, const Tensor<float>& t, bool* result = nullptr) {
  const bool reached = h.input->push(t, nullptr);
  if (result) *result = reached;
  std::vector<Tensor<float>> arrived(h.output.outputTensors.begin(), h.output.outputTensors.end());
  h.output.outputTensors.clear();
  return arrived;
}

// Values of a few sizes and both signs, the same for every run.
std::vector<float> spread(int n, int seed) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<std::size_t>(i)] = std::sin(0.9f * static_cast<float>(i + 7 * seed)) * (1 + i % 4);
  return v;
}

// The layer's maths in double precision, one slice at a time.
class Reference {
 public:
  Reference(const Record& r, int features, int columns) : r(r), f(features), c(columns) {}

  // The result for the next slice; sizes receives the sum of the magnitudes
  // of each value's terms, which scales its rounding error.
  std::vector<double> step(const std::vector<float>& slice, std::vector<double>* sizes = nullptr) {
    const int taps = r.tapShape.empty() ? 0 : r.tapShape[0];
    past.push_back(slice);
    if (static_cast<int>(past.size()) > std::max(taps, 1)) past.pop_front();
    std::vector<double> source(slice.begin(), slice.end()), sourceSize(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) sourceSize[i] = std::abs(source[i]);
    if (taps > 0) {
      std::fill(source.begin(), source.end(), 0.0);
      std::fill(sourceSize.begin(), sourceSize.end(), 0.0);
      // Tap k meets the slice taps - 1 - k back; slices before the stream are 0.
      for (int k = 0; k < taps; ++k) {
        const int back = taps - 1 - k;
        if (back >= static_cast<int>(past.size())) continue;
        const std::vector<float>& x = past[past.size() - 1 - static_cast<std::size_t>(back)];
        for (int i = 0; i < f * c; ++i) {
          const double term = double(r.taps[k * c + i % c]) * x[i];
          source[i] += term, sourceSize[i] += std::abs(term);
        }
      }
    }
    std::vector<double> out(static_cast<std::size_t>(f * c)), size(out.size());
    for (int i = 0; i < f; ++i)
      for (int col = 0; col < c; ++col) {
        double sum = r.bias[i * c + col], magnitude = std::abs(sum);
        for (int j = 0; j < c; ++j) {
          sum += source[i * c + j] * r.columnWeights[j * c + col];
          magnitude += sourceSize[i * c + j] * std::abs(r.columnWeights[j * c + col]);
        }
        out[i * c + col] = sum, size[i * c + col] = magnitude;
      }
    if (sizes) sizes->insert(sizes->end(), size.begin(), size.end());
    return out;
  }

 private:
  Record r;
  int f, c;
  std::deque<std::vector<float>> past;
};

// Expects actual within float rounding of expected, whose terms summed to sizes in magnitude.
void expectNear(const std::vector<float>& actual, const std::vector<double>& expected,
                const std::vector<double>& sizes) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-5 * (1.0 + sizes[i])) << "at index " << i;
}

// A consumer with a latency of its own that scales with the rate.
class FixedLatency : public BaseLayer<float> {
 public:
  FixedLatency() : BaseLayer<float>(LayerType::relu) {}
  int measureLatency(int rate) override { return 3 * rate; }
};

class SelfAttentionLayerTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, SelfAttentionLayerTest, test::everyVariant(), test::variantTestName);

TEST_P(SelfAttentionLayerTest, FilesBeforeTheFilterMixColumnsAndForwardEveryPushWhole) {
  // columnWeights [in][out] = {{1, 2}, {3, 4}}; bias [feature][column].
  const Record r{{2, 2}, {1, 2, 3, 4}, {2, 2}, {0.5f, -0.5f, 1, 1}, 5, {1, 2}, {7, 7}};
  // in[s][i] = (a, b) gives (a + 3 b, 2 a + 4 b) + bias row i.
  const Tensor<float> in = tensor({2, 2, 2}, {1, 0, 0, 1, 2, 1, -1, 0.5f});
  const std::vector<float> expected = {1.5f, 1.5f, 4, 5, 5.5f, 7.5f, 1.5f, 1};
  for (int version : {0x1004, 0x1005, 0x1006}) {
    SCOPED_TRACE(version);
    LayerHarness h;
    auto& layer = build(h, r, version);  // the body ends after the bias
    EXPECT_EQ(layer.lookahead, 0);
    EXPECT_TRUE(layer.timeWeights.shape.empty());
    EXPECT_EQ(layer.measureLatency(1), 0);
    const Tensor<float> out = h.run(in);
    EXPECT_EQ(out.shape, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(valuesOf(out), expected);
  }
  // From 0x1007 on the same layer carries a lookahead byte and a filter record.
  for (int version : {0x1007, 0x1009, 0x100a}) {
    SCOPED_TRACE(version);
    LayerHarness h;
    auto& layer = build(h, r, version);
    EXPECT_EQ(layer.lookahead, 5);
    EXPECT_EQ(layer.timeWeights.shape, (std::vector<int>{1, 2}));
    EXPECT_EQ(layer.measureLatency(1), 5);
  }
}

TEST_P(SelfAttentionLayerTest, LookaheadTwoHoldsBackTheFirstTwoSlicesAfterConstructionAndReset) {
  // One feature, one column, no filter: out = 0.5 + 2 x.
  const Record r{{1}, {2}, {1}, {0.5f}, 2, {}, {}};
  LayerHarness h;
  auto& layer = build(h, r);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int s = 0; s < 5; ++s) {
      bool reached = false;
      const std::vector<Tensor<float>> out = pushAll(h, tensor({1, 1, 1}, {float(s)}), &reached);
      EXPECT_EQ(reached, s >= 2) << "slice " << s;
      ASSERT_EQ(out.size(), s >= 2 ? 1u : 0u) << "slice " << s;
      if (s >= 2) {
        EXPECT_EQ(out[0].shape, (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(valuesOf(out[0]), std::vector<float>{0.5f + 2.0f * s});  // each slice's own result
      }
    }
    EXPECT_EQ(layer.frameCount, 5);
    layer.reset();
    EXPECT_EQ(layer.frameCount, 0);
  }
}

TEST_P(SelfAttentionLayerTest, ThreeTapsWeighTheLastThreeSlices) {
  // H = 3: w0 = 4, w1 = 2, w2 = 1 (w2 for the current slice); one column,
  // columnWeights 3, bias 1; slices x0..x3 = 1, 10, 100, 1000.
  const Record r{{1, 1}, {3}, {1, 1}, {1}, 0, {3, 1}, {4, 2, 1}};
  const std::vector<float> expected = {
      1 + (1 * 1) * 3.0f,                        // w2 x0
      1 + (2 * 1 + 1 * 10) * 3.0f,               // w1 x0 + w2 x1
      1 + (4 * 1 + 2 * 10 + 1 * 100) * 3.0f,     // all three taps
      1 + (4 * 10 + 2 * 100 + 1 * 1000) * 3.0f,  // x0 has left the ring
  };
  LayerHarness h;
  auto& layer = build(h, r);
  std::vector<float> streamed;
  for (float x : {1.0f, 10.0f, 100.0f, 1000.0f})
    streamed.push_back(valuesOf(h.run(tensor({1, 1, 1}, {x})))[0]);
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(layer.frameHistory.shape, (std::vector<int>{3, 1, 1}));

  // The same slices in one push are consecutive frames.
  layer.reset();
  EXPECT_EQ(valuesOf(h.run(tensor({4, 1, 1}, {1, 10, 100, 1000}))), expected);
}

TEST_P(SelfAttentionLayerTest, SeveralSlicesWithLookaheadLeaveOneAtATimeEachWithItsOwnResult) {
  // Two taps per column, lookahead 1; [3, 2, 2] pushes.
  const Record r{{2, 2}, {1, -1, 0.5f, 2}, {2, 2}, {0, 1, 2, 3}, 1, {2, 2}, {0.5f, -1, 1, 2}};
  LayerHarness h;
  build(h, r);
  Reference reference(r, 2, 2);
  const std::vector<float> values = spread(24, 1);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    bool reached = false;
    const Tensor<float> in =
        tensor({3, 2, 2}, std::vector<float>(values.begin() + 12 * p, values.begin() + 12 * p + 12));
    const std::vector<Tensor<float>> out = pushAll(h, in, &reached);
    EXPECT_TRUE(reached);
    // The first push holds its first slice back; the second forwards all three.
    ASSERT_EQ(out.size(), p == 0 ? 2u : 3u);
    std::size_t next = 0;
    for (int s = 0; s < 3; ++s) {
      std::vector<double> sizes;
      const std::vector<double> expected =
          reference.step(std::vector<float>(in.getValues() + 4 * s, in.getValues() + 4 * s + 4), &sizes);
      if (p == 0 && s == 0) continue;
      EXPECT_EQ(out[next].shape, (std::vector<int>{1, 2, 2}));
      expectNear(valuesOf(out[next++]), expected, sizes);  // kept copies are not overwritten by later slices
    }
  }
}

TEST_P(SelfAttentionLayerTest, ResultsMatchTheMathsForManyShapes) {
  struct Case {
    int features, columns, taps, lookahead, slicesPerPush;
  } cases[] = {
      {1, 1, 0, 0, 1}, {3, 5, 0, 0, 2},  {5, 3, 0, 2, 3},   {1, 1, 1, 0, 1},
      {4, 4, 2, 0, 3}, {7, 2, 5, 1, 2},  {2, 7, 3, 3, 4},   {16, 1, 4, 0, 5},
      {9, 8, 8, 2, 1}, {3, 17, 6, 0, 7}, {21, 33, 3, 1, 2},  // channel counts of real models: full vectors
                                                             // and tails on every path
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "F " << k.features << " C " << k.columns << " H " << k.taps << " L "
                                      << k.lookahead << " S " << k.slicesPerPush);
    const int f = k.features, c = k.columns;
    Record r{{c, c}, spread(c * c, 2), {f, c}, spread(f * c, 3), k.lookahead, {}, {}};
    if (k.taps > 0) r.tapShape = {k.taps, c}, r.taps = spread(k.taps * c, 4);
    LayerHarness h;
    build(h, r);
    Reference reference(r, f, c);
    std::vector<Tensor<float>> arrived;
    const int pushes = 4, slices = pushes * k.slicesPerPush;
    const std::vector<float> values = spread(slices * f * c, 5);
    for (int p = 0; p < pushes; ++p) {
      const auto first = values.begin() + p * k.slicesPerPush * f * c;
      const std::vector<Tensor<float>> out = pushAll(
          h, tensor({k.slicesPerPush, f, c}, std::vector<float>(first, first + k.slicesPerPush * f * c)));
      arrived.insert(arrived.end(), out.begin(), out.end());
    }
    // Joined in arrival order, the results are those of slices lookahead onwards.
    std::vector<float> joined;
    for (const Tensor<float>& t : arrived) {
      const std::vector<float> v = valuesOf(t);
      joined.insert(joined.end(), v.begin(), v.end());
    }
    EXPECT_EQ(arrived.size(), k.lookahead > 0 ? static_cast<std::size_t>(slices - k.lookahead) : 4u);
    std::vector<double> expected, sizes;
    for (int s = 0; s < slices; ++s) {
      std::vector<double> size;
      const std::vector<double> out = reference.step(
          std::vector<float>(values.begin() + s * f * c, values.begin() + (s + 1) * f * c), &size);
      if (s < k.lookahead) continue;
      expected.insert(expected.end(), out.begin(), out.end());
      sizes.insert(sizes.end(), size.begin(), size.end());
    }
    expectNear(joined, expected, sizes);
  }
}

TEST_P(SelfAttentionLayerTest, ResetGivesTheOutputOfAFreshLayer) {
  const Record r{{3, 3}, spread(9, 1), {2, 3}, spread(6, 2), 2, {4, 3}, spread(12, 3)};
  const Tensor<float> in = tensor({5, 2, 3}, spread(30, 4));
  LayerHarness fresh, used;
  build(fresh, r);
  auto& layer = build(used, r);
  const std::vector<Tensor<float>> first = pushAll(fresh, in);
  pushAll(used, in);
  pushAll(used, tensor({2, 2, 3}, spread(12, 5)));
  layer.reset();
  const std::vector<Tensor<float>> again = pushAll(used, in);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(again.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(valuesOf(again[i]), valuesOf(first[i]));
  // A reset of a layer that never computed a slice is harmless.
  LayerHarness idle;
  build(idle, r).reset();
  EXPECT_EQ(pushAll(idle, in).size(), 3u);
}

TEST_P(SelfAttentionLayerTest, EveryConsumerReceivesEachForwardedResult) {
  for (int lookahead : {0, 1}) {
    SCOPED_TRACE(lookahead);
    const Record r{{1}, {2}, {1}, {1}, lookahead, {}, {}};
    LayerHarness h;
    auto& layer = build(h, r);
    // A consumer that reaches no output answers false; the push answers true
    // when any consumer reached one.
    InputLayer<float> deadEnd;
    OutputLayer<float> second;
    layer.consumers.push_front(&deadEnd);
    layer.consumers.push_back(&second);
    bool reached = false;
    const std::vector<Tensor<float>> out = pushAll(h, tensor({2, 1, 1}, {1, 2}), &reached);
    EXPECT_TRUE(reached);
    ASSERT_EQ(out.size(), second.outputTensors.size());
    auto kept = second.outputTensors.begin();
    for (const Tensor<float>& t : out) EXPECT_EQ(valuesOf(*kept++), valuesOf(t));
    layer.consumers = {&deadEnd};
    EXPECT_FALSE(h.input->push(tensor({2, 1, 1}, {1, 2}), nullptr));
  }
}

TEST_P(SelfAttentionLayerTest, LatencyAddsTheLookaheadUnscaledToTheConsumers) {
  struct Case {
    int version, lookahead, rate, withFixed, expected;
  } cases[] = {
      {0x1006, 9, 1, 0, 0}, {0x1006, 9, 4, 1, 12}, {kV, 0, 4, 1, 12}, {kV, 2, 1, 0, 2},
      {kV, 2, 4, 0, 2},     {kV, 2, 1, 1, 5},      {kV, 2, 4, 1, 14}, {kV, 127, 4, 1, 139},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.version << std::dec << " L " << k.lookahead << " rate "
                                      << k.rate << " fixed " << k.withFixed);
    LayerHarness h;
    auto& layer = build(h, Record{{1}, {1}, {1}, {0}, k.lookahead, {}, {}}, k.version);
    FixedLatency fixed;
    if (k.withFixed) layer.consumers.push_back(&fixed);
    EXPECT_EQ(layer.measureLatency(k.rate), k.expected);
    EXPECT_EQ(h.input->measureLatency(k.rate), k.expected);
  }
}

TEST_P(SelfAttentionLayerTest, LatencyBeyondTheIntRangeFailsInsteadOfWrapping) {
  LayerHarness h;
  auto& layer = build(h, Record{{1}, {1}, {1}, {0}, 2, {}, {}}, kV);
  FixedLatency fixed;
  layer.consumers.push_back(&fixed);
  // The consumers answer 3 x 715827882 = INT_MAX - 1; the lookahead would carry it past.
  EXPECT_THROW(layer.measureLatency(715827882), std::overflow_error);
  EXPECT_EQ(layer.measureLatency(715827881), INT_MAX - 2);
}

TEST_P(SelfAttentionLayerTest, InputsWithoutValuesComputeNothingButStillCount) {
  const Record r{{2, 2}, {1, 0, 0, 1}, {1, 2}, {5, 6}, 2, {2, 2}, {1, 1, 1, 1}};
  LayerHarness h;
  auto& layer = build(h, r);
  // No dims: no slices; with a lookahead nothing is forwarded.
  EXPECT_TRUE(pushAll(h, Tensor<float>()).empty());
  EXPECT_TRUE(pushAll(h, Tensor<float>({0, 5, 5})).empty());
  EXPECT_EQ(layer.frameCount, 0);
  // A push without values sizes no history, so these dims are not fixed.
  EXPECT_TRUE(layer.frameHistory.shape.empty());
  // Three empty slices count: the third leaves as [1, 0, 2].
  const std::vector<Tensor<float>> out = pushAll(h, Tensor<float>({3, 0, 2}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].shape, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(layer.frameCount, 3);
  // The next slice with values leaves at once; the ring was zero before it.
  EXPECT_EQ(valuesOf(h.run(tensor({1, 1, 2}, {1, 2}))), (std::vector<float>{6, 8}));

  // Without a lookahead the (empty) result of every push is forwarded whole.
  LayerHarness plain;
  build(plain, Record{{1}, {1}, {1}, {0}, 0, {1, 1}, {1}});
  EXPECT_EQ(plain.run(Tensor<float>()).shape, std::vector<int>());
  EXPECT_EQ(plain.run(Tensor<float>({0, 4, 3})).shape, (std::vector<int>{0, 4, 3}));
  EXPECT_EQ(plain.run(Tensor<float>({2, 3, 0})).shape, (std::vector<int>{2, 3, 0}));
}

TEST_P(SelfAttentionLayerTest, PushesThatDoNotFitThrowAndChangeNothing) {
  // Room for C = 2 (4 column weights, 3 x 2 bias, 2 x 2 taps).
  const Record r{{2, 2}, {1, 2, 3, 4}, {3, 2}, spread(6, 1), 1, {2, 2}, {1, 2, 3, 4}};
  struct Case {
    const char* what;
    std::vector<int> shape;
  } cases[] = {
      {"more columns than the column weights", {1, 1, 3}},
      {"more features than the bias", {1, 4, 2}},
      {"fewer features than sized the history", {1, 2, 2}},
      {"fewer columns than sized the history", {1, 3, 1}},
      {"rank 2", {3, 2}},
      {"rank 4", {1, 3, 2, 1}},
  };
  const Tensor<float> fits = tensor({1, 3, 2}, spread(6, 2));
  LayerHarness reference;
  build(reference, r);
  pushAll(reference, fits);
  const std::vector<float> expected = valuesOf(reference.run(fits));

  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LayerHarness h;
    auto& layer = build(h, r);
    pushAll(h, fits);  // sizes the history for F = 3, C = 2
    Tensor<float> bad(k.shape);
    bad.setToZero();
    EXPECT_THROW(h.input->push(bad, nullptr), std::invalid_argument);
    EXPECT_EQ(layer.frameCount, 1);
    EXPECT_EQ(layer.frameHistory.shape, (std::vector<int>{2, 3, 2}));
    EXPECT_TRUE(h.output.outputTensors.empty());
    EXPECT_EQ(valuesOf(h.run(fits)), expected);
  }

  // Taps that cover fewer columns than the input has.
  LayerHarness shortTaps;
  build(shortTaps, Record{{3, 3}, spread(9, 1), {1, 3}, {0, 0, 0}, 0, {2, 2}, {1, 2, 3, 4}});
  EXPECT_THROW(shortTaps.input->push(tensor({1, 1, 3}, {1, 2, 3}), nullptr), std::invalid_argument);

  // Without a filter nothing fixes F and C: any input the weights cover runs.
  LayerHarness unfiltered;
  build(unfiltered, Record{{3, 3}, spread(9, 1), {6}, spread(6, 2), 0, {}, {}});
  EXPECT_EQ(unfiltered.run(tensor({1, 2, 3}, spread(6, 3))).shape, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(unfiltered.run(tensor({2, 3, 2}, spread(12, 3))).shape, (std::vector<int>{2, 3, 2}));
  EXPECT_THROW(unfiltered.run(tensor({1, 4, 2}, spread(8, 3))), std::invalid_argument);
}

TEST(SelfAttentionRecordsTest, ARecordCutShortAnywhereFailsAndLeavesItsInputAlone) {
  const Record r{{2, 2}, {1, 2, 3, 4}, {1, 2}, {5, 6}, 3, {2, 2}, {1, 2, 3, 4}};
  for (int version : {0x1006, 0x1007, 0x1009}) {
    const std::string bytes = body(r, version).bytes();
    LayerHarness whole;
    EXPECT_NO_THROW(whole.read(kAttention, ByteWriter().raw(bytes), version));
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(::testing::Message() << std::hex << version << std::dec << " cut at " << length);
      LayerHarness h;
      EXPECT_ANY_THROW(h.read(kAttention, ByteWriter().raw(bytes.substr(0, length)), version));
      EXPECT_TRUE(h.input->consumers.empty());
    }
  }
}

TEST(SelfAttentionRecordsTest, RecordsTheLayerCannotRunAreRefused) {
  const std::string noData;
  const auto start = [] { return ByteWriter().string("input"); };
  const auto weights = [&] { return start().tensor({1}, {2}, kV).tensor({1}, {1}, kV); };
  struct Case {
    const char* what;
    ByteWriter body;
  } cases[] = {
      {"lookahead -1", weights().int8(-1).tensor({1, 1}, {1}, kV)},
      {"lookahead -128", weights().int8(-128).tensor({}, {}, kV)},
      {"column weights without dims",
       start().tensor({}, {}, kV).tensor({1}, {1}, kV).int8(0).tensor({}, {}, kV)},
      {"column weights of count 0",
       start().tensorRecord(1, 2, {0, 2}, noData, kV).tensor({1}, {1}, kV).int8(0).tensor({}, {}, kV)},
      {"bias without dims", start().tensor({1}, {2}, kV).tensor({}, {}, kV).int8(0).tensor({}, {}, kV)},
      {"unknown element type", weights().int8(0).tensorRecord(2, 1, {1}, std::string(4, '\0'), kV)},
      {"negative rank", weights().int8(0).tensorRecord(1, -1, {}, noData, kV)},
      {"taps past the end", weights().int8(0).tensorRecord(1, 2, {1 << 20, 1}, std::string(16, '\0'), kV)},
      {"unknown input",
       ByteWriter().string("later").tensor({1}, {2}, kV).tensor({1}, {1}, kV).int8(0).tensor({}, {}, kV)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerHarness h;
    EXPECT_ANY_THROW(h.read(kAttention, c.body));
    EXPECT_TRUE(h.input->consumers.empty());
  }
  // A filter record without values is no filter, not an error.
  for (const ByteWriter& noFilter :
       {weights().int8(1).tensor({}, {}, kV), weights().int8(1).tensorRecord(1, 2, {3, 0}, noData, kV)}) {
    LayerHarness h;
    h.build(kAttention, noFilter);
    h.input->push(tensor({1, 1, 1}, {3}), nullptr);
    EXPECT_EQ(valuesOf(h.run(tensor({1, 1, 1}, {4}))), std::vector<float>{9});
  }
}

}  // namespace
}  // namespace orvan
