// ConvLayer and SeparableChannelConvLayer: the formulas on hand-checked
// slices and against a double-precision reference, the pacing of strided
// outputs (pushes and ticks), warm-up, reset, consumers, shapes that do not
// fit, and the records the kinds refuse.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ConsumerProbe.h"
#include "LayerHarness.h"
#include "neural/layers/ConvolutionLayers.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using platform::Variant;
using test::ByteWriter;
using test::ConsumerProbe;
using test::LayerHarness;
using test::tensor;
using test::valuesOf;

// Type codes the harness reads records under; the records tests check that each built layer
// reports its code as its type.
constexpr int kConv = 2, kSeparable = 15;
constexpr int kV = LayerHarness::kVersion;

// Fields follow the record's order, so a brace list such as {2, 1, 1, 1} means strideT 2, strideF
// 1, dilationT 1, offset 1; the defaults give a plain conv that produces on every slice.
struct ConvParams {
  int strideT = 1, strideF = 1, dilationT = 1, offset = 0;
};

// Writes a conv record body: the input name, the weights as [kT, kF, Cin, Cout], the bias, then
// five int8 fields. The version goes to both tensor records, so a test can write and read a record
// at another version.
ByteWriter convBody(const std::vector<int>& weightShape, const std::vector<float>& weights,
                    const std::vector<float>& bias, ConvParams p = {}, int version = kV) {
  ByteWriter body;
  body.string("input").tensor(weightShape, weights, version);
  // An empty bias becomes a tensor record without dims or values, which the layer reads as no
  // bias: the hand-checked tests get raw weighted sums with no added constant.
  if (bias.empty())
    body.tensorRecord(1, 0, {}, "", version);
  else
    body.tensor({static_cast<int>(bias.size())}, bias, version);
  // The zero byte between dilationT and offset is a field the reader skips; leaving it out would
  // shift the offset onto the wrong byte.
  return body.int8(p.strideT).int8(p.strideF).int8(p.dilationT).int8(0).int8(p.offset);
}

// Separable bodies carry only the input name and two rank-1 kernels, time taps first; they have no
// stride, dilation or offset fields.
ByteWriter separableBody(const std::vector<float>& timeTaps, const std::vector<float>& frequencyTaps) {
  return ByteWriter()
      .string("input")
      .tensor({static_cast<int>(timeTaps.size())}, timeTaps, kV)
      .tensor({static_cast<int>(frequencyTaps.size())}, frequencyTaps, kV);
}

// A layer read from body whose only consumer is a probe.
struct Probed {
  // The probe is built first in the initializer list, then appended after whatever consumers the
  // read set up.
  Probed(int typeCode, const ByteWriter& body, bool accepts = true) : probe(accepts) {
    layer = h.read(typeCode, body);
    layer->consumers.push_back(&probe);
  }
  LayerHarness h;
  std::shared_ptr<BaseLayer<float>> layer;
  ConsumerProbe probe;
};

// Slices [1, F, C] pushed one at a time; the values of each output.
std::vector<std::vector<float>> pushEach(BaseLayer<float>& layer, ConsumerProbe& probe,
                                         const std::vector<std::vector<float>>& slices, int features,
                                         int columns) {
  // Only received is cleared: events keep growing across calls, so tests that compare events after
  // a second run clear them by hand.
  probe.received.clear();
  // Each slice goes in as its own push of shape [1, features, columns]; the push results are
  // ignored here.
  for (const auto& s : slices) layer.push(tensor({1, features, columns}, s), nullptr);
  std::vector<std::vector<float>> out;
  for (const Tensor<float>& t : probe.received) out.push_back(valuesOf(t));
  return out;
}

// setToZero fills every value, so the warm-up test pushes silence of the given shape.
Tensor<float> zeros(const std::vector<int>& shape) {
  Tensor<float> t(shape);
  t.setToZero();
  return t;
}

// Values of a few sizes and both signs, the same for every run.
std::vector<float> spread(int n, int seed) {
  // For example seed 0 gives 0 at i = 0 and sin(0.9) * 2 at i = 1; the factor 1 + i % 3 cycles 1,
  // 2, 3, so magnitudes reach up to 3.
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<std::size_t>(i)] = std::sin(0.9f * static_cast<float>(i) + 0.37f * seed) * (1 + i % 3);
  return v;
}

// ---------------------------------------------------------------- ConvLayer, by hand

class ConvLayerTest : public test::VariantTest {};
// Runs every test of the suite once for each variant that everyVariant lists.
INSTANTIATE_TEST_SUITE_P(Variants, ConvLayerTest, test::everyVariant(), test::variantTestName);

TEST_P(ConvLayerTest, DilatedTapsReachBackToEarlierSlices) {
  // kT = 3, dilationT = 2: R = 5; out(n) = 1 x(n - 4) + 10 x(n - 2) + 100 x(n).
  Probed p(kConv, convBody({3, 1, 1, 1}, {1, 10, 100}, {}, {1, 1, 2, 0}));
  // Slices before the first count as zero: slice 2 gives 100 * 3 + 10 * 1 = 310, and slice 4 gives
  // 100 * 5 + 10 * 3 + 1 * 1 = 531.
  const auto out = pushEach(*p.layer, p.probe, {{1}, {2}, {3}, {4}, {5}, {6}}, 1, 1);
  EXPECT_EQ(out, (std::vector<std::vector<float>>{{100}, {200}, {310}, {420}, {531}, {642}}));
  // receptiveFrames is dilationT * (kT - 1) + 1 = 2 * 2 + 1.
  EXPECT_EQ(static_cast<ConvLayer<float>*>(p.layer.get())->receptiveFrames, 5);
}

TEST_P(ConvLayerTest, FrequencyTapsCentreOnTheStridedBinAndSkipBinsOutsideTheFrame) {
  const std::vector<float> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // F = 10, strideF = 2, kF = 3: pad 0, 5 bins; bin 4 reads bins 8 and 9 only.
  Probed strided(kConv, convBody({1, 3, 1, 1}, {1, 10, 100}, {}, {1, 2, 1, 0}));
  // Bin 0 reads bins 0..2 with taps 1, 10, 100: 1 + 20 + 300 = 321; bin 4 reads 9 and 10 only,
  // giving 9 + 100 = 109.
  EXPECT_EQ(pushEach(*strided.layer, strided.probe, {ramp}, 10, 1),
            (std::vector<std::vector<float>>{{321, 543, 765, 987, 109}}));

  // kF = 5, strideF = 1: pad 2; bin 0 reads bins 0..2 with taps 2..4.
  Probed wide(kConv, convBody({1, 5, 1, 1}, {1, 2, 3, 4, 5}, {}));
  // Bin 0: 3 * 1 + 4 * 2 + 5 * 3 = 26; bin 2 reads bins 0..2 with taps 0..2: 1 + 4 + 9 = 14.
  EXPECT_EQ(pushEach(*wide.layer, wide.probe, {{1, 2, 3}}, 3, 1),
            (std::vector<std::vector<float>>{{26, 20, 14}}));

  // kF = 1, strideF = 3: pad = (1 - 3) / 2 = -1, so bin fo reads bin 3 fo + 1.
  Probed sparse(kConv, convBody({1, 1, 1, 1}, {2}, {}, {1, 3, 1, 0}));
  // The integer division truncates toward zero, so pad is -1, not -2. Only 7 / 3 = 2 bins come
  // out: bin 0 is 2 * 2 = 4 and bin 1 is 2 * 5 = 10.
  EXPECT_EQ(pushEach(*sparse.layer, sparse.probe, {{1, 2, 3, 4, 5, 6, 7}}, 7, 1),
            (std::vector<std::vector<float>>{{4, 10}}));
}

TEST_P(ConvLayerTest, FullModeSumsOverInputChannelsDepthwiseModeRepeatsThem) {
  // weights[0][0][ci][o] = {{1, 2}, {3, 4}}, bias (0.5, -0.5).
  Probed full(kConv, convBody({1, 1, 2, 2}, {1, 2, 3, 4}, {0.5f, -0.5f}));
  // Bin 0: 1 * 10 + 3 * 100 + 0.5 = 310.5 and 2 * 10 + 4 * 100 - 0.5 = 419.5; bin 1 the same with
  // (1, 2).
  EXPECT_EQ(pushEach(*full.layer, full.probe, {{10, 100, 1, 2}}, 2, 2),
            (std::vector<std::vector<float>>{{310.5f, 419.5f, 7.5f, 9.5f}}));

  // Weights [1, 1, 1, 4] on two columns: ring columns (x0, x0, x1, x1).
  Probed depthwise(kConv, convBody({1, 1, 1, 4}, {1, 10, 100, 1000}, {0.5f, 0.5f, 0.5f, 0.5f}));
  // Four outputs over two columns puts two outputs on each column: 1 * 2, 10 * 2, 100 * 3 and 1000
  // * 3, each plus 0.5.
  EXPECT_EQ(pushEach(*depthwise.layer, depthwise.probe, {{2, 3}}, 1, 2),
            (std::vector<std::vector<float>>{{2.5f, 20.5f, 300.5f, 3000.5f}}));

  // One input channel and one column is the full mode: every output channel
  // reads the one column.
  Probed fanOut(kConv, convBody({1, 1, 1, 3}, {1, 2, 3}, {}));
  EXPECT_EQ(pushEach(*fanOut.layer, fanOut.probe, {{5}}, 1, 1),
            (std::vector<std::vector<float>>{{5, 10, 15}}));
}

// A slice n produces when n >= offset and (n - offset) is a multiple of strideT, and ticks
// otherwise, including every slice before the offset; for example stride 3 and offset 4 produce
// only at slice 4 among 0..6.
TEST_P(ConvLayerTest, TimeStrideAndOffsetPickTheSlicesThatProduceAndTickOnTheOthers) {
  struct Case {
    ConvParams params;
    const char* events;  // for slices 0..6
  } cases[] = {
      {{2, 1, 1, 1}, "tptptpt"},
      {{1, 1, 1, 3}, "tttpppp"},
      {{3, 1, 1, 0}, "pttpttp"},
      {{3, 1, 1, 4}, "ttttptt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    // kT = 1 and weight 1 make each output equal the value of the slice it came from.
    Probed p(kConv, convBody({1, 1, 1, 1}, {1}, {}, c.params));
    std::string results;
    for (int n = 0; n < 7; ++n)
      results += p.layer->push(tensor({1, 1, 1}, {static_cast<float>(n)}), nullptr) ? 'T' : 'F';
    // One event per slice: either an output to the probe or a tick, never both.
    EXPECT_EQ(p.probe.events, c.events);
    // A push answers true only when an output reached a consumer that accepted it.
    std::string expected = c.events;
    for (char& e : expected) e = e == 'p' ? 'T' : 'F';
    EXPECT_EQ(results, expected);
    // Outputs carry their own slice's value (kT = 1, weight 1).
    for (std::size_t i = 0; i < p.probe.received.size(); ++i)
      EXPECT_EQ(p.probe.received[i].getValues()[0],
                static_cast<float>(c.params.offset + static_cast<int>(i) * c.params.strideT));
  }
}

// ---------------------------------------------------------------- ConvLayer, against a reference

struct ConvCase {
  // Weights are [kT, kF, cin, cout]; features and columns give each input slice's shape.
  const char* what;
  int kT, kF, cin, cout;
  ConvParams params;
  int features, columns;
};

// out for slice n, or nothing when slice n produces none; x[n][f][c].
std::vector<double> referenceConv(const ConvCase& c, const std::vector<float>& w,
                                  const std::vector<float>& bias, const std::vector<std::vector<float>>& x,
                                  int n) {
  const ConvParams& p = c.params;
  // The same pacing rule as the layer's, so an empty result marks a slice that only ticks.
  if (n < p.offset || (n - p.offset) % p.strideT != 0) return {};
  // One input channel with one column is the full mode: the fanOut case shows every output reading
  // the one column.
  const bool depthwise = c.cin == 1 && c.columns != 1;
  // For example 4 outputs over 2 columns give repeat 2, so output o reads column o / 2.
  const int repeat = depthwise ? c.cout / c.columns : 1;
  // outFeatures truncates: 9 bins at strideF 2 give 4. pad can be negative: kF 1 at strideF 2
  // gives (1 - 2) / 2 = 0, and kF 4 at strideF 2 gives 1.
  const int outFeatures = c.features / p.strideF, pad = (c.kF - p.strideF) / 2;
  std::vector<double> out(static_cast<std::size_t>(outFeatures * c.cout));
  for (int fo = 0; fo < outFeatures; ++fo)
    for (int o = 0; o < c.cout; ++o) {
      // The bias is the first term; an empty bias starts from zero.
      double sum = bias.empty() ? 0.0 : bias[static_cast<std::size_t>(o)];
      for (int t = 0; t < c.kT; ++t) {
        // Tap t reaches back dilationT * (kT - 1 - t) slices, so the last tap always weighs slice
        // n itself.
        const int slice = n - p.dilationT * (c.kT - 1 - t);
        for (int k = 0; k < c.kF; ++k) {
          const int fi = fo * p.strideF - pad + k;
          // Slices before the first and bins outside the frame add nothing, as if zero.
          if (slice < 0 || fi < 0 || fi >= c.features) continue;
          for (int ci = 0; ci < c.cin; ++ci) {
            // In depthwise mode cin is 1, so this loop runs once and the column follows the output
            // channel.
            const int column = depthwise ? o / repeat : ci;
            // Weights are row-major [t][k][ci][o]; products are summed in double so the reference
            // rounds far less than the layer.
            sum += double(w[static_cast<std::size_t>(((t * c.kF + k) * c.cin + ci) * c.cout + o)]) *
                   x[static_cast<std::size_t>(slice)][static_cast<std::size_t>(fi * c.columns + column)];
          }
        }
      }
      out[static_cast<std::size_t>(fo * c.cout + o)] = sum;
    }
  return out;
}

TEST_P(ConvLayerTest, MatchesTheDirectSumOverTapsForEveryMode) {
  const ConvCase cases[] = {
      {"3x3, two channels to three", 3, 3, 2, 3, {}, 5, 2},
      {"time stride 2, offset 1", 2, 3, 2, 2, {2, 1, 1, 1}, 4, 2},
      {"frequency stride 2, even kernel", 2, 4, 1, 2, {1, 2, 1, 0}, 9, 1},
      {"dilation 3", 3, 1, 2, 1, {1, 1, 3, 0}, 3, 2},
      {"depthwise, two outputs per column", 2, 3, 1, 4, {1, 1, 1, 0}, 4, 2},
      {"depthwise, one output per column", 3, 2, 1, 3, {2, 2, 2, 1}, 6, 3},
      {"kernel wider than the frame", 1, 7, 2, 2, {}, 3, 2},
      {"wide rows of output channels", 2, 3, 3, 19, {1, 2, 1, 0}, 8, 3},
  };
  // Nine slices let the dilation 3 case reach back its full 6 slices and the strided cases produce
  // several outputs.
  constexpr int kSlices = 9;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fixed seeds make weights, bias and input repeat from run to run.
    const std::vector<float> w = spread(c.kT * c.kF * c.cin * c.cout, 1), bias = spread(c.cout, 2);
    std::vector<std::vector<float>> x;
    for (int n = 0; n < kSlices; ++n) x.push_back(spread(c.features * c.columns, 10 + n));

    Probed p(kConv, convBody({c.kT, c.kF, c.cin, c.cout}, w, bias, c.params));
    const auto out = pushEach(*p.layer, p.probe, x, c.features, c.columns);
    // next walks the layer's outputs in order; slices the reference skips are the ones that tick.
    std::size_t next = 0;
    for (int n = 0; n < kSlices; ++n) {
      const std::vector<double> expected = referenceConv(c, w, bias, x, n);
      if (expected.empty()) continue;
      ASSERT_LT(next, out.size());
      // Each output is one slice of features / strideF bins by Cout channels.
      EXPECT_EQ(p.probe.received[next].shape, (std::vector<int>{1, c.features / c.params.strideF, c.cout}));
      const std::vector<float>& actual = out[next++];
      ASSERT_EQ(actual.size(), expected.size());
      for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5 * (1.0 + std::abs(expected[i])))
            << "slice " << n << " at " << i;
    }
    // The layer made no outputs beyond those the reference expects.
    EXPECT_EQ(next, out.size());

    // All slices in one push are the same consecutive frames, ticks included.
    Probed once(kConv, convBody({c.kT, c.kF, c.cin, c.cout}, w, bias, c.params));
    std::vector<float> all;
    for (const auto& s : x) all.insert(all.end(), s.begin(), s.end());
    // All nine slices go in as one [9, F, C] push.
    once.layer->push(tensor({kSlices, c.features, c.columns}, all), nullptr);
    // Equal events mean the batched push ticks and produces on the same slices, in the same order,
    // as single-slice pushes.
    EXPECT_EQ(once.probe.events, p.probe.events);
    ASSERT_EQ(once.probe.received.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(valuesOf(once.probe.received[i]), out[i]);
  }
}

// At the channel counts and frame sizes of real models the vector paths run
// full vectors, blocks of several bins and masked tails. Each sums a value's
// terms in the portable path's order, fusing each multiply and add where the
// portable path rounds twice, so the two differ by rounding alone: at most
// one unit of rounding of the terms' size per term.
TEST_P(ConvLayerTest, WideLayersMatchThePortablePathUpToRounding) {
  const ConvCase cases[] = {
      {"3x3, 32 channels to 32", 3, 3, 32, 32, {}, 40, 32},
      {"3x3, 32 to 32, frequency stride 2, dilation 2", 3, 3, 32, 32, {1, 2, 2, 0}, 41, 32},
      {"1x5, 4 channels to 32", 1, 5, 4, 32, {}, 45, 4},
      {"1x1, 64 channels to 4", 1, 1, 64, 4, {}, 45, 64},
      {"depthwise 3x3 over 24 columns", 3, 3, 1, 24, {}, 37, 24},
  };
  constexpr int kSlices = 5;
  // Takes its argument by value and returns the absolute values, leaving the caller's vector as it
  // was.
  const auto magnitudes = [](std::vector<float> v) {
    for (float& e : v) e = std::abs(e);
    return v;
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> w = spread(c.kT * c.kF * c.cin * c.cout, 5), bias = spread(c.cout, 6);
    std::vector<std::vector<float>> x, xSizes;
    for (int n = 0; n < kSlices; ++n) {
      x.push_back(spread(c.features * c.columns, 30 + n));
      // xSizes holds |x| so the reference can compute the size of each value's terms.
      xSizes.push_back(magnitudes(x.back()));
    }
    // Builds and drives a fresh layer while the given variant is in scope, so both runs see the
    // same weights and input.
    const auto run = [&](Variant variant) {
      test::ScopedVariant scoped(variant);
      Probed p(kConv, convBody({c.kT, c.kF, c.cin, c.cout}, w, bias, c.params));
      return pushEach(*p.layer, p.probe, x, c.features, c.columns);
    };
    // The portable path is the baseline the vector path is compared with.
    const auto expected = run(Variant::portable);
    const auto actual = run(GetParam());
    ASSERT_EQ(actual.size(), expected.size());
    // For the first case 3 * 3 * 32 + 1 = 289 terms; for the depthwise case cin is 1, so 3 * 3 + 1
    // = 10.
    const int terms = c.kT * c.kF * c.cin + 1;  // the bias is the first
    std::size_t next = 0;
    for (int n = 0; n < kSlices; ++n) {
      // The reference on magnitudes gives the sum of |w| |x| plus |bias| for each value, the scale
      // the rounding bound multiplies.
      const std::vector<double> sizes = referenceConv(c, magnitudes(w), magnitudes(bias), xSizes, n);
      if (sizes.empty()) continue;
      ASSERT_LT(next, actual.size());
      ASSERT_EQ(actual[next].size(), sizes.size());
      for (std::size_t i = 0; i < sizes.size(); ++i)
        ASSERT_NEAR(actual[next][i], expected[next][i], terms * FLT_EPSILON * sizes[i])
            << "slice " << n << " at " << i;
      ++next;
    }
  }
}

TEST_P(ConvLayerTest, ResetForgetsThePastSlicesAndTheCount) {
  // Stride 2 and offset 1 produce on slices 1 and 3; with taps (10, 1), slice 1 gives 10 * 1 + 2 =
  // 12 and slice 3 gives 10 * 3 + 4 = 34.
  Probed p(kConv, convBody({2, 1, 1, 1}, {10, 1}, {}, {2, 1, 1, 1}));
  const std::vector<std::vector<float>> x = {{1}, {2}, {3}, {4}};
  const auto first = pushEach(*p.layer, p.probe, x, 1, 1);
  EXPECT_EQ(first, (std::vector<std::vector<float>>{{12}, {34}}));
  // After reset, slice 0 of the new run has no earlier slice and ticks again; without clearing the
  // count the pacing would continue from slice 4.
  p.layer->reset();
  p.probe.events.clear();
  EXPECT_EQ(pushEach(*p.layer, p.probe, x, 1, 1), first);
  EXPECT_EQ(p.probe.events, "tptp");
}

TEST_P(ConvLayerTest, ConsumersShareEachOutputAndKeepEarlierOnes) {
  LayerHarness h;
  auto layer = h.build(kConv, convBody({1, 1, 1, 1}, {2}, {}));
  ConsumerProbe refusing(false), second;
  // Consumer order is now refusing, the harness output, then second; each one gets every output.
  layer->consumers.push_front(&refusing);
  layer->consumers.push_back(&second);
  // True because at least one consumer accepted; the two slices give 2 * 1 and 2 * 2.
  EXPECT_TRUE(h.input->push(tensor({2, 1, 1}, {1, 2}), nullptr));
  ASSERT_EQ(h.output.outputTensors.size(), 2u);
  ASSERT_EQ(second.received.size(), 2u);
  // Each output's buffer is the one every consumer received.
  EXPECT_EQ(h.output.outputTensors.front().data, refusing.received.front().data);
  EXPECT_EQ(h.output.outputTensors.back().data, second.received.back().data);
  // The first output still holds 2 after the second was written, so writing the second did not
  // overwrite the first's buffer.
  EXPECT_EQ(valuesOf(h.output.outputTensors.front()),
            std::vector<float>{2});  // kept while the layer wrote on
  EXPECT_EQ(valuesOf(h.output.outputTensors.back()), std::vector<float>{4});

  // Only the refusing probe stays a consumer.
  layer->consumers.remove(&h.output);
  layer->consumers.remove(&second);
  EXPECT_FALSE(h.input->push(tensor({1, 1, 1}, {3}), nullptr));  // nobody accepted
  // The refusing probe saw all three outputs: two from the first push and one from this one.
  EXPECT_EQ(refusing.events, "ppp");
}

TEST_P(ConvLayerTest, PushesWithoutSlicesOrBinsAreHarmless) {
  Probed p(kConv, convBody({2, 3, 2, 2}, spread(24, 0), {1, 1}, {1, 2, 1, 0}));
  // A tensor without a shape and a push of zero slices return false and cause neither a push nor a
  // tick.
  EXPECT_FALSE(p.layer->push(Tensor<float>(), nullptr));
  EXPECT_FALSE(p.layer->push(Tensor<float>({0, 4, 2}), nullptr));
  EXPECT_FALSE(p.layer->push(Tensor<float>({0, 7, 9}), nullptr));  // no slice: the shape is not looked at
  EXPECT_EQ(p.probe.events, "");

  // No bins: outputs without values, still one per slice.
  EXPECT_TRUE(p.layer->push(Tensor<float>({2, 0, 2}), nullptr));
  // With one bin and strideF 2, 1 / 2 = 0 bins come out. This push is accepted after the zero-bin
  // one, so a push without bins does not fix the bin count.
  EXPECT_TRUE(p.layer->push(Tensor<float>({1, 1, 2}), nullptr));  // fewer bins than strideF
  EXPECT_EQ(p.probe.events, "ppp");
  // Every output is shaped [1, 0, 2] or [1, 0, 2] per slice and holds no values.
  for (const Tensor<float>& t : p.probe.received) EXPECT_EQ(t.getElementCount(), 0);
}

TEST_P(ConvLayerTest, PushesThatDoNotFitTheWeightsOrTheFirstShapeAreRefused) {
  Probed full(kConv, convBody({1, 1, 2, 2}, {1, 2, 3, 4}, {}));
  // Three columns match neither Cin = 2 nor the depthwise mode, which needs one input channel.
  EXPECT_THROW(full.layer->push(tensor({1, 1, 3}, {1, 2, 3}), nullptr), std::invalid_argument);
  // One column would be the depthwise layout, but these weights have two input channels.
  EXPECT_THROW(full.layer->push(tensor({1, 1, 1}, {1}), nullptr), std::invalid_argument);
  EXPECT_THROW(full.layer->push(tensor({1, 2}, {1, 2}), nullptr), std::invalid_argument);  // rank 2
  // Zero columns are refused even with one slice, unlike zero bins.
  EXPECT_THROW(full.layer->push(Tensor<float>({1, 2, 0}), nullptr), std::invalid_argument);
  // This first push with values fixes the shape at 2 bins by 2 columns.
  full.layer->push(tensor({1, 2, 2}, {1, 2, 3, 4}), nullptr);
  EXPECT_THROW(full.layer->push(tensor({1, 3, 2}, {1, 2, 3, 4, 5, 6}), nullptr), std::invalid_argument);
  full.layer->reset();  // the ring keeps its shape
  EXPECT_THROW(full.layer->push(tensor({1, 1, 2}, {1, 2}), nullptr), std::invalid_argument);
  // Only the accepted push produced; the refused pushes neither pushed nor ticked.
  EXPECT_EQ(full.probe.events, "p");

  // Depthwise: Cout must be a multiple of the columns, and the columns stay.
  Probed depthwise(kConv, convBody({1, 1, 1, 4}, {1, 2, 3, 4}, {}));
  // Cout = 4 is not a multiple of 3 columns.
  EXPECT_THROW(depthwise.layer->push(tensor({1, 1, 3}, {1, 2, 3}), nullptr), std::invalid_argument);
  EXPECT_THROW(depthwise.layer->push(Tensor<float>({1, 1, 0}), nullptr), std::invalid_argument);
  // Two columns fix the depthwise shape with two outputs per column.
  depthwise.layer->push(tensor({1, 1, 2}, {1, 2}), nullptr);
  // Four columns would divide Cout too, but the columns of the first push stay.
  EXPECT_THROW(depthwise.layer->push(tensor({1, 1, 4}, {1, 2, 3, 4}), nullptr), std::invalid_argument);
  // Outputs 0 and 1 read column 0 (value 1), outputs 2 and 3 read column 1 (value 2): 1, 2, 3 * 2
  // and 4 * 2.
  EXPECT_EQ(valuesOf(depthwise.probe.received.at(0)), (std::vector<float>{1, 2, 6, 8}));
}

// Latency is offset * rate plus the consumer's answer at rate * strideT; for example offset 5 at
// rate 2 with a consumer answering 1 gives 10 + 1 = 11, asked at 2 * 4 = 8, and the dilation plays
// no part.
TEST_P(ConvLayerTest, LatencyAddsTheOffsetAndAsksBelowAtTheStridedRate) {
  struct Case {
    ConvParams params;
    int rate, consumerLatency;
    int askedRate, latency;
  } cases[] = {
      {{2, 1, 1, 1}, 1, 3, 2, 4},
      {{2, 1, 1, 1}, 3, 0, 6, 3},
      {{1, 1, 1, 0}, 1, 7, 1, 7},
      {{4, 1, 2, 5}, 2, 1, 8, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Probed p(kConv, convBody({1, 1, 1, 1}, {1}, {}, c.params));
    p.probe.latency = c.consumerLatency;
    EXPECT_EQ(p.layer->measureLatency(c.rate), c.latency);
    // Exactly one query went to the consumer, at the strided rate.
    EXPECT_EQ(p.probe.askedRates, std::vector<int>{c.askedRate});
  }

  LayerHarness h;
  auto alone = h.read(kConv, convBody({1, 1, 1, 1}, {1}, {}, {2, 1, 1, 3}));
  // The offset 3 times rate 1.
  EXPECT_EQ(alone->measureLatency(1), 3);  // no consumers: the offset alone
  // A chain of strides that leaves the int range fails rather than wraps.
  EXPECT_THROW(alone->measureLatency(1 << 30), std::overflow_error);
}

// ---------------------------------------------------------------- SeparableChannelConvLayer

class SeparableChannelConvLayerTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, SeparableChannelConvLayerTest, test::everyVariant(),
                         test::variantTestName);

TEST_P(SeparableChannelConvLayerTest, SingleTapsScaleTheInput) {
  Probed p(kSeparable, separableBody({2}, {3}));
  // Time tap 2 times frequency tap 3 scales every value by 6: 1 * 6, -2 * 6, 0.5 * 6, 4 * 6.
  EXPECT_EQ(pushEach(*p.layer, p.probe, {{1, -2, 0.5f, 4}, {1, 1, 1, 1}}, 2, 2),
            (std::vector<std::vector<float>>{{6, -12, 3, 24}, {6, 6, 6, 6}}));
}

TEST_P(SeparableChannelConvLayerTest, TheLastTimeTapWeighsTheCurrentSliceAfterTheWarmUp) {
  // Taps (1, 10, 100): s(n) = 1 x(n - 1) + 10 x(n - 2) + 100 x(n); slice 0 is warm-up.
  Probed p(kSeparable, separableBody({1, 10, 100}, {1}));
  // The first slice is warm-up: the push returns false.
  EXPECT_FALSE(p.layer->push(tensor({1, 1, 1}, {1}), nullptr));
  EXPECT_EQ(p.probe.events, "");  // neither a push nor a tick
  // Slice 1: 1 * 1 + 100 * 2 = 201; slice 2: 1 * 2 + 10 * 1 + 100 * 3 = 312; slice 3: 3 + 20 + 400
  // = 423.
  EXPECT_EQ(pushEach(*p.layer, p.probe, {{2}, {3}, {4}}, 1, 1),
            (std::vector<std::vector<float>>{{201}, {312}, {423}}));
}

TEST_P(SeparableChannelConvLayerTest, WarmUpLastsHalfTheTimeKernel) {
  // warmUp is (kT + 1) / 2 - 1: kT 2 gives 0, kT 5 gives 2 and kT 8 gives 9 / 2 - 1 = 3.
  for (const auto& [kT, warmUp] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{3, 1}, std::pair{4, 1},
                                   std::pair{5, 2}, std::pair{8, 3}}) {
    SCOPED_TRACE(kT);
    Probed p(kSeparable, separableBody(std::vector<float>(static_cast<std::size_t>(kT), 1.0f), {1}));
    p.layer->push(zeros({6, 2, 1}), nullptr);
    // Six slices pushed at once give one output per slice after the warm-up.
    EXPECT_EQ(p.probe.events, std::string(static_cast<std::size_t>(6 - warmUp), 'p'));
    p.layer->reset();
    p.probe.events.clear();
    p.layer->push(zeros({6, 2, 1}), nullptr);
    EXPECT_EQ(p.probe.events, std::string(static_cast<std::size_t>(6 - warmUp), 'p'));
    EXPECT_EQ(p.layer->measureLatency(1), 0);  // the warm-up is not reported
  }
}

TEST_P(SeparableChannelConvLayerTest, FrequencyTapsAreCentredAndTheSameForEveryColumn) {
  // kF = 3, ctr = 1: out[g] = K1 t[g] + K0 t[g + 1] + K2 t[g - 1].
  Probed p(kSeparable, separableBody({1}, {1, 10, 100}));
  // Column 0 holds 1, 2, 3 and column 1 holds 4, 5, 6; bin 1 of column 0 is 10 * 2 + 1 * 3 + 100 *
  // 1 = 123, and bin 2 of column 1 is 10 * 6 + 100 * 5 = 560.
  EXPECT_EQ(pushEach(*p.layer, p.probe, {{1, 4, 2, 5, 3, 6}}, 3, 2),
            (std::vector<std::vector<float>>{{12, 45, 123, 456, 230, 560}}));
}

TEST_P(SeparableChannelConvLayerTest, MatchesTheSeparableSumsForAnyKernelLengths) {
  struct Case {
    int kT, kF, features, columns;
  } cases[] = {{3, 3, 5, 2}, {2, 4, 6, 1}, {4, 5, 3, 3}, {1, 9, 4, 2}, {5, 2, 7, 1}};
  constexpr int kSlices = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kT " << c.kT << " kF " << c.kF);
    const std::vector<float> taps = spread(c.kT, 3), kernel = spread(c.kF, 4);
    std::vector<std::vector<float>> x;
    for (int n = 0; n < kSlices; ++n) x.push_back(spread(c.features * c.columns, 20 + n));
    Probed p(kSeparable, separableBody(taps, kernel));
    const auto out = pushEach(*p.layer, p.probe, x, c.features, c.columns);
    // centre is (kF - 1) / 2, so kF 4 gives 1 and kF 9 gives 4.
    const int warmUp = (c.kT + 1) / 2 - 1, centre = (c.kF - 1) / 2;
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kSlices - warmUp));
    for (int n = warmUp; n < kSlices; ++n) {
      auto timeFiltered = [&](int g, int col) {
        double sum = 0.0;
        for (int j = 0; j < c.kT; ++j) {
          // Tap 0 weighs the slice before and the last tap the current one: with kT 3, taps 0, 1
          // and 2 weigh n - 1, n - 2 and n.
          const int slice = n - (j + 1) % c.kT;
          if (slice >= 0) sum += double(taps[j]) * x[slice][g * c.columns + col];
        }
        return sum;
      };
      for (int g = 0; g < c.features; ++g)
        for (int col = 0; col < c.columns; ++col) {
          double expected = 0.0;
          for (int i = 0; i < c.kF; ++i) {
            // Frequency tap i reads bin g + centre - i; bins outside the frame add nothing.
            const int from = g + centre - i;
            if (from >= 0 && from < c.features) expected += double(kernel[i]) * timeFiltered(from, col);
          }
          // Output n - warmUp belongs to slice n because warm-up slices give none.
          EXPECT_NEAR(out[n - warmUp][g * c.columns + col], expected, 1e-5 * (1.0 + std::abs(expected)))
              << "slice " << n << " bin " << g << " column " << col;
        }
    }
  }
}

TEST_P(SeparableChannelConvLayerTest, ResetStartsTheWarmUpAgainFromSilence) {
  Probed p(kSeparable, separableBody({0.5f, 0.25f, 2}, {1, 2}));
  const std::vector<std::vector<float>> x = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  const auto first = pushEach(*p.layer, p.probe, x, 2, 1);
  // Taps of length 3 give one warm-up slice, so four slices make three outputs.
  ASSERT_EQ(first.size(), 3u);
  p.layer->reset();
  // After reset the scratch tensor has no capacity left.
  EXPECT_EQ(static_cast<SeparableChannelConvLayer<float>*>(p.layer.get())->scratchTensor.getCapacity(), 0);
  // The same outputs as on the first run show the history was set back to silence, warm-up
  // included.
  EXPECT_EQ(pushEach(*p.layer, p.probe, x, 2, 1), first);
}

TEST_P(SeparableChannelConvLayerTest, EmptyPushesAndShapesOtherThanTheFirstAreHandled) {
  Probed p(kSeparable, separableBody({1, 1}, {1}));
  EXPECT_FALSE(p.layer->push(Tensor<float>(), nullptr));
  EXPECT_FALSE(p.layer->push(Tensor<float>({0, 3, 3}), nullptr));
  EXPECT_TRUE(p.layer->push(Tensor<float>({1, 0, 2}), nullptr));  // an output without values
  EXPECT_EQ(p.probe.received.back().shape, (std::vector<int>{1, 0, 2}));
  p.layer->push(tensor({1, 2, 1}, {1, 2}), nullptr);
  EXPECT_THROW(p.layer->push(tensor({1, 1, 2}, {1, 2}), nullptr), std::invalid_argument);
  EXPECT_THROW(p.layer->push(tensor({1, 3, 1}, {1, 2, 3}), nullptr), std::invalid_argument);
  EXPECT_THROW(p.layer->push(tensor({2, 1}, {1, 2}), nullptr), std::invalid_argument);
  // The ring was shaped by the first push with values; the empty one before still counted.
  EXPECT_TRUE(p.layer->push(tensor({1, 2, 1}, {3, 4}), nullptr));
  // With taps (1, 1) each output is the previous slice plus the current one: 1 + 3 and 2 + 4.
  EXPECT_EQ(valuesOf(p.probe.received.back()), (std::vector<float>{4, 6}));
}

// ---------------------------------------------------------------- records

struct Record {
  const char* what;
  int typeCode;
  ByteWriter body;
  // Most records use the harness's version; the reader gets the same version the body was written
  // with.
  int version = kV;
};

TEST(ConvolutionRecordsTest, EachCodeBuildsItsKindAndEveryCutFails) {
  const Record records[] = {
      {"Conv", kConv, convBody({2, 3, 1, 2}, spread(12, 0), {1, 2}, {2, 2, 1, 1})},
      {"Conv 0x1008", kConv, convBody({1, 1, 1, 1}, {1}, {}, {}, 0x1008), 0x1008},
      {"SeparableChannelConv", kSeparable, separableBody({1, 2}, {1, 2, 3})},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(r.what);
    // The version goes to every read of this record, whole and cut.
    const int version = r.version;
    {
      LayerHarness h;
      auto layer = h.read(r.typeCode, r.body, version);
      EXPECT_EQ(static_cast<int>(layer->type), r.typeCode);
      // A successful read makes the new layer the harness input's only consumer.
      EXPECT_EQ(h.input->consumers, (std::list<BaseLayer<float>*>{layer.get()}));
      if (r.typeCode == kConv)
        EXPECT_NE(dynamic_cast<ConvLayer<float>*>(layer.get()), nullptr);
      else
        EXPECT_NE(dynamic_cast<SeparableChannelConvLayer<float>*>(layer.get()), nullptr);
    }
    const std::string& bytes = r.body.bytes();
    // Every shorter prefix, the empty one included, must fail.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(length);
      LayerHarness h;
      EXPECT_ANY_THROW(h.read(r.typeCode, ByteWriter().raw(bytes.substr(0, length)), version));
      // A failed read leaves the harness input without consumers.
      EXPECT_TRUE(h.input->consumers.empty());
    }
  }
}

TEST(ConvolutionRecordsTest, ConvReadsItsFieldsInOrder) {
  LayerHarness h;
  // A bias of 5 values with Cout 4 is read without complaint; only a shorter bias is refused.
  auto layer = h.read(kConv, convBody({3, 5, 2, 4}, spread(120, 0), {1, 2, 3, 4, 5}, {2, 3, 4, 6}));
  const auto& conv = static_cast<ConvLayer<float>&>(*layer);
  EXPECT_EQ(conv.kernelLengthT, 3);
  EXPECT_EQ(conv.kernelLengthF, 5);
  EXPECT_EQ(conv.inputChannels, 2);
  EXPECT_EQ(conv.outputChannels, 4);
  EXPECT_EQ(conv.strideT, 2);
  EXPECT_EQ(conv.strideF, 3);
  EXPECT_EQ(conv.dilationT, 4);
  EXPECT_EQ(conv.offset, 6);
  // 4 * (3 - 1) + 1.
  EXPECT_EQ(conv.receptiveFrames, 9);
  // No slice has been counted yet.
  EXPECT_EQ(conv.frameCount, 0);
}

TEST(ConvolutionRecordsTest, RecordsTheKindsCannotRunAreRefused) {
  const auto conv = [](const std::vector<int>& shape, ConvParams p, const std::vector<float>& bias = {}) {
    // Weights are all ones, as many as the shape holds, so only the shape and the parameters can
    // make a read fail.
    const auto count = static_cast<std::size_t>(Tensor<float>::countElements(shape));
    return convBody(shape, std::vector<float>(count, 1.0f), bias, p);
  };
  const ConvParams ok;
  // Each record must make the read throw and leave the harness input without consumers.
  const Record cases[] = {
      {"Conv weights of rank 3", kConv, conv({1, 1, 1}, ok)},
      {"Conv weights of rank 5", kConv, conv({1, 1, 1, 1, 1}, ok)},
      {"Conv weights without dims", kConv, conv({}, ok)},
      {"Conv weights with a dim 0", kConv, conv({1, 0, 1, 1}, ok)},
      {"Conv strideT 0", kConv, conv({1, 1, 1, 1}, {0, 1, 1, 0})},
      {"Conv strideF 0", kConv, conv({1, 1, 1, 1}, {1, 0, 1, 0})},
      {"Conv dilation 0", kConv, conv({1, 1, 1, 1}, {1, 1, 0, 0})},
      {"Conv strideT -2", kConv, conv({1, 1, 1, 1}, {-2, 1, 1, 0})},
      {"Conv offset -1", kConv, conv({1, 1, 1, 1}, {1, 1, 1, -1})},
      {"Conv bias shorter than Cout", kConv, conv({1, 1, 1, 3}, ok, {1, 2})},
      {"Conv weights past the end", kConv,
       ByteWriter().string("input").tensorRecord(1, 4, {1, 1, 1, 1 << 20}, std::string(16, '\0'), kV)},
      {"Separable time kernel without dims", kSeparable,
       ByteWriter().string("input").tensorRecord(1, 0, {}, "", kV).tensor({1}, {1}, kV)},
      {"Separable frequency kernel of length 0", kSeparable,
       ByteWriter().string("input").tensor({1}, {1}, kV).tensorRecord(1, 1, {0}, "", kV)},
      {"Separable time kernel [2, 0]", kSeparable,
       ByteWriter().string("input").tensorRecord(1, 2, {2, 0}, "", kV).tensor({1}, {1}, kV)},
  };
  for (const Record& r : cases) {
    SCOPED_TRACE(r.what);
    LayerHarness h;
    EXPECT_ANY_THROW(h.read(r.typeCode, r.body));
    EXPECT_TRUE(h.input->consumers.empty());
  }
  LayerHarness h;
  // The body without its first nine bytes, its input name, follows the name later instead of
  // input, and the read throws out_of_range.
  EXPECT_THROW(
      h.read(kConv, ByteWriter().string("later").raw(convBody({1, 1, 1, 1}, {1}, {}).bytes().substr(9))),
      std::out_of_range);
}

}  // namespace
}  // namespace orvan
