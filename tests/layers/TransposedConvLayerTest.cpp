// TransposedConvLayer: the overlap-add of kernel responses on hand-checked
// slices and against a double-precision reference, the release of held frames
// by pushes and ticks, the bound on held frames, latency, reset, consumers,
// shapes that do not fit, and the records the kind refuses.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ConsumerProbe.h"
#include "LayerHarness.h"
#include "neural/layers/TransposedConvLayer.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::ConsumerProbe;
using test::LayerHarness;
using test::tensor;
using test::valuesOf;

// Kind number under which the harness reads every record in this file.
constexpr int kTransposed = 3;
// Record version used unless a test passes another; body and Probed both default to it.
constexpr int kV = LayerHarness::kVersion;

// Brace-initialised as {strideT, strideF, offset}, so {2, 1, 1} means time stride 2, frequency
// stride 1 and one dropped frame.
struct Params {
  int strideT = 1, strideF = 1, offset = 0;
};

// Weights [kT, kF, Cw, Cin]; from version 0x1008 the record states Cout,
// which is Cw unless given.
ByteWriter body(const std::vector<int>& shape, const std::vector<float>& weights,
                const std::vector<float>& bias, Params p = {}, std::optional<int> outputChannels = {},
                int version = kV) {
  // Field order of the record: input name, weight tensor, bias tensor, Cout (only from 0x1008),
  // then five bytes.
  ByteWriter b;
  b.string("input").tensor(shape, weights, version);
  // An absent bias is still written, as a tensor record without dims, so the fields after it keep
  // their place.
  if (bias.empty())
    b.tensorRecord(1, 0, {}, "", version);
  else
    b.tensor({static_cast<int>(bias.size())}, bias, version);
  // Without an explicit Cout the field repeats Cw, which is shape[2]; at() throws for weight
  // shapes of rank below 3.
  if (version >= 0x1008) b.int16(outputChannels.value_or(shape.at(2)));
  // The two bytes between the strides and the offset carry 7 and -7, which the records test reads
  // back as reserved3 and reserved4.
  return b.int8(p.strideT).int8(p.strideF).int8(7).int8(-7).int8(p.offset);
}

struct Probed {
  // h is declared before layer and probe, so the harness exists when the record is read; the cast
  // yields null if the record builds another kind.
  explicit Probed(const ByteWriter& record, bool accepts = true, int version = kV) : probe(accepts) {
    layer = std::dynamic_pointer_cast<TransposedConvLayer<float>>(h.read(kTransposed, record, version));
    layer->consumers.push_back(&probe);
  }
  // Pushes one slice [1, F, C]; returns the values of the frames that arrived.
  std::vector<std::vector<float>> push(const std::vector<float>& slice, int features, int columns) {
    // Clearing first makes the result hold only the frames of this one push.
    probe.received.clear();
    layer->push(tensor({1, features, columns}, slice), nullptr);
    return arrived();
  }
  std::vector<std::vector<float>> tick() {
    probe.received.clear();
    layer->triggerForward();
    return arrived();
  }
  std::vector<std::vector<float>> arrived() const {
    std::vector<std::vector<float>> frames;
    for (const Tensor<float>& t : probe.received) frames.push_back(valuesOf(t));
    return frames;
  }
  LayerHarness h;
  std::shared_ptr<TransposedConvLayer<float>> layer;
  ConsumerProbe probe;
};

using Frames = std::vector<std::vector<float>>;

// Deterministic test data: cos(0.8 i + 0.41 seed) scaled by 1 to 4 in a cycle of four, so
// magnitudes stay at most 4 and different seeds give different vectors; spread(1, 0) is {1}.
std::vector<float> spread(int n, int seed) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<std::size_t>(i)] = std::cos(0.8f * static_cast<float>(i) + 0.41f * seed) * (1 + i % 4);
  return v;
}

// ---------------------------------------------------------------- by hand

class TransposedConvLayerTest : public test::VariantTest {};
// Every test of this suite runs once for each variant from everyVariant.
INSTANTIATE_TEST_SUITE_P(Variants, TransposedConvLayerTest, test::everyVariant(), test::variantTestName);

TEST_P(TransposedConvLayerTest, ThePushReleasesOneFrameAndATickTheNext) {
  // strideT = kT = 2, weights (2, 3): slice x yields frames 2x and 3x.
  Probed accepted(body({2, 1, 1, 1}, {2, 3}, {}, {2, 1, 0}));
  // The slice makes frames 10 and 15; the push releases 10 and queues 15 for the next tick.
  EXPECT_EQ(accepted.push({5}, 1, 1), (Frames{{10}}));
  EXPECT_EQ(accepted.tick(), (Frames{{15}}));
  EXPECT_EQ(accepted.tick(), Frames{});  // an empty queue only ticks the consumers
  // Each 'p' is a frame pushed to the probe and each 't' a tick: the push gives p, the first tick
  // p then t, the empty tick t alone.
  EXPECT_EQ(accepted.probe.events, "pptt");

  // A frame nobody accepts does not hold the next one back.
  Probed refused(body({2, 1, 1, 1}, {2, 3}, {}, {2, 1, 0}), false);
  // With a refusing consumer the push returns false and both frames of the slice leave together,
  // so the following tick finds nothing and adds only t.
  EXPECT_FALSE(refused.layer->push(tensor({1, 1, 1}, {5}), nullptr));
  EXPECT_EQ(refused.arrived(), (Frames{{10}, {15}}));
  refused.layer->triggerForward();
  EXPECT_EQ(refused.probe.events, "ppt");
}

TEST_P(TransposedConvLayerTest, EveryTickReleasesOneFrameAndTicksTheConsumersToo) {
  // kT 1, strideT 3: the slice x = 4 makes frames 4, 0, 0, since frames 1 and 2 have no tap.
  Probed p(body({1, 1, 1, 1}, {1}, {}, {3, 1, 0}));
  EXPECT_TRUE(p.layer->push(tensor({1, 1, 1}, {4}), nullptr));
  // Three frames were made and the push released one.
  EXPECT_EQ(p.layer->frameQueue.size(), 2u);
  p.layer->triggerForward();
  p.layer->triggerForward();
  p.layer->triggerForward();
  // Each of the first two ticks releases a frame before ticking (pt); the third finds the queue
  // empty.
  EXPECT_EQ(p.probe.events, "pptptt");
  EXPECT_EQ(p.arrived(), (Frames{{4}, {0}, {0}}));
}

TEST_P(TransposedConvLayerTest, LongKernelsOverlapAddTheResponsesOfConsecutiveSlices) {
  // strideT = 2, kT = 4: frame 2 = w2 x0 + w0 x1, frame 3 = w3 x0 + w1 x1.
  Probed p(body({4, 1, 1, 1}, {1, 10, 100, 1000}, {}, {2, 1, 0}), false);
  // Slice 0 alone: frames 0 and 1 are w0 x0 = 1 and w1 x0 = 10; frames 2 and 3 keep the partial
  // sums 100 and 1000.
  EXPECT_EQ(p.push({1}, 1, 1), (Frames{{1}, {10}}));
  // x1 = 2 adds 2·1 and 2·10 to the held 100 and 1000.
  EXPECT_EQ(p.push({2}, 1, 1), (Frames{{102}, {1020}}));
  EXPECT_EQ(p.push({0}, 1, 1), (Frames{{200}, {2000}}));
  EXPECT_EQ(p.push({0}, 1, 1), (Frames{{0}, {0}}));
}

TEST_P(TransposedConvLayerTest, TheOffsetDropsTheFirstFramesOfTheStream) {
  // The stream's frames 0 and 1 are 2 and 3; offset 1 drops frame 0, so the push releases only
  // frame 1.
  Probed p(body({2, 1, 1, 1}, {2, 3}, {}, {2, 1, 1}), false);
  EXPECT_EQ(p.push({1}, 1, 1), (Frames{{3}}));  // frame 0 is dropped
  EXPECT_EQ(p.push({10}, 1, 1), (Frames{{20}, {30}}));

  // Offset 5 spans several slices: the stream 1, 0, 2, 0, 3, 0, 4, 0 loses its first five frames,
  // so the third push yields only frame 5 (0) and the fourth frames 6 and 7.
  Probed far(body({1, 1, 1, 1}, {1}, {}, {2, 1, 5}), false);
  EXPECT_EQ(far.push({1}, 1, 1), Frames{});
  EXPECT_EQ(far.push({2}, 1, 1), Frames{});
  EXPECT_EQ(far.push({3}, 1, 1), (Frames{{0}}));
  EXPECT_EQ(far.push({4}, 1, 1), (Frames{{4}, {0}}));
}

TEST_P(TransposedConvLayerTest, FrequencyTapsSpreadEachBinOverStridedOutputBins) {
  // F = 3, strideF = 2, kF = 4: Fo = 6, pad 1; bin 0 feeds bins 0..2 (taps
  // 1..3), bin 1 bins 1..4, bin 2 bins 3..5 (taps 0..2).
  Probed p(body({1, 4, 1, 1}, {1, 10, 100, 1000}, {}, {1, 2, 0}));
  EXPECT_EQ(p.push({1, 0, 0}, 3, 1), (Frames{{10, 100, 1000, 0, 0, 0}}));
  EXPECT_EQ(p.push({0, 1, 0}, 3, 1), (Frames{{0, 1, 10, 100, 1000, 0}}));
  EXPECT_EQ(p.push({0, 0, 1}, 3, 1), (Frames{{0, 0, 0, 1, 10, 100}}));
  // received was cleared before the third push, so front() is that push's single frame, shaped [1,
  // Fo, Cout].
  EXPECT_EQ(p.probe.received.front().shape, (std::vector<int>{1, 6, 1}));
}

TEST_P(TransposedConvLayerTest, FullModeTakesDotProductsDepthwiseModeScalesEachChannel) {
  // weights[0][0][o][ci] = {{1, 2, 3}, {4, 5, 6}}, bias (0.5, -0.5).
  Probed full(body({1, 1, 2, 3}, {1, 2, 3, 4, 5, 6}, {0.5f, -0.5f}));
  EXPECT_EQ(full.push({1, 10, 100, 2, 0, 0}, 2, 3), (Frames{{321.5f, 653.5f, 2.5f, 7.5f}}));

  // Cw = 1 and Cout = 2: channel ch by weights[t][k][0][ch] alone.
  Probed depthwise(body({1, 1, 1, 2}, {2, 3}, {1, 1}, {}, 2));
  // 5·2 + 1 = 11 and 7·3 + 1 = 22.
  EXPECT_EQ(depthwise.push({5, 7}, 1, 2), (Frames{{11, 22}}));
}

TEST_P(TransposedConvLayerTest, FramesLeftFromAnEarlierSliceArePushedBeforeTheNextSlicesFrames) {
  // Nobody ticks: each slice brings three frames and its push releases one,
  // so the frames still held are pushed out, in order, when the next slice
  // arrives; at most strideT frames are ever held.
  Probed p(body({3, 1, 1, 1}, {1, 2, 3}, {}, {3, 1, 0}));
  Frames all;
  for (float x : {1.0f, 10.0f, 100.0f}) {
    EXPECT_TRUE(p.layer->push(tensor({1, 1, 1}, {x}), nullptr));
    // strideT is 3 here, the bound the test name states.
    EXPECT_LE(p.layer->frameQueue.size(), 3u);
    const Frames frames = p.arrived();
    all.insert(all.end(), frames.begin(), frames.end());
    p.probe.received.clear();
  }
  // The third slice's 200 and 300 stay held, as the queue size of 2 confirms.
  EXPECT_EQ(all, (Frames{{1}, {2}, {3}, {10}, {20}, {30}, {100}}));
  EXPECT_EQ(p.layer->frameQueue.size(), 2u);
}

TEST_P(TransposedConvLayerTest, ResetEmptiesTheQueueAndStartsAgainAtFrameZero) {
  // strideT 2, kT 3, offset 1, bias 0.5: slice 1 gives frame 0 = 1.5 (dropped), frame 1 = 2.5 and
  // a partial 3 + 0.5 carried into frame 2.
  Probed p(body({3, 1, 1, 1}, {1, 2, 3}, {0.5f}, {2, 1, 1}));
  const Frames first = p.push({1}, 1, 1);
  // Frame 2 = 3·1 + 1·2 + 0.5 = 5.5 is released; frame 3 = 2·2 + 0.5 stays queued.
  const Frames second = p.push({2}, 1, 1);
  ASSERT_FALSE(p.layer->frameQueue.empty());
  p.layer->reset();
  EXPECT_TRUE(p.layer->frameQueue.empty());
  EXPECT_EQ(p.layer->frameCount, 0);
  EXPECT_EQ(p.tick(), Frames{});
  // Matching the first run shows that neither queued frames nor partial sums from before the reset
  // reach the new stream, and that the offset applies again.
  EXPECT_EQ(p.push({1}, 1, 1), first);
  EXPECT_EQ(p.push({2}, 1, 1), second);
  EXPECT_EQ(first, (Frames{{2.5f}}));
  EXPECT_EQ(second, (Frames{{5.5f}}));  // 3 x0 + 1 x1, plus the bias
}

TEST_P(TransposedConvLayerTest, ConsumersKeepTheFramesTheyWereGiven) {
  LayerHarness h;
  // build wires the layer between the harness input and output, and the output keeps every frame
  // it receives in outputTensors.
  auto layer = h.build(kTransposed, body({2, 1, 1, 1}, {1, -1}, {}, {2, 1, 0}));
  ConsumerProbe second;
  layer->consumers.push_back(&second);
  // One push of two slices [2, 1, 1]: each slice x yields x and −x, since strideT = kT = 2.
  EXPECT_TRUE(h.input->push(tensor({2, 1, 1}, {3, 5}), nullptr));
  // Frames 3, -3 (late, pushed at the second slice), 5; -5 is still held.
  ASSERT_EQ(h.output.outputTensors.size(), 3u);
  std::vector<float> kept;
  for (const Tensor<float>& t : h.output.outputTensors) kept.push_back(t.getValues()[0]);
  EXPECT_EQ(kept, (std::vector<float>{3, -3, 5}));
  // The extra probe received the same data as the harness output.
  EXPECT_EQ(h.output.outputTensors.back().data, second.received.back().data);
  layer->triggerForward();
  EXPECT_EQ(h.output.outputTensors.back().getValues()[0], -5);
  // The first output still reads 3 after later frames went out, so released frames are not
  // overwritten.
  EXPECT_EQ(h.output.outputTensors.front().getValues()[0], 3);
}

TEST_P(TransposedConvLayerTest, LatencyAddsTheOffsetAndAsksBelowAtTheFinerRate) {
  struct Case {
    Params params;
    int rate, consumerLatency;
    int askedRate, latency;
  } cases[] = {
      {{2, 1, 0}, 2, 5, 1, 5},
      {{2, 1, 0}, 1, 0, 0, 0},
      {{2, 1, 2}, 3, 1, 1, 7},
      {{3, 1, 1}, 6, 4, 2, 10},
  };
  // The probe is asked at rate / strideT rounded down (2/2 = 1, 1/2 = 0, 3/2 = 1, 6/3 = 2), and
  // the layer returns the probe's latency plus offset·rate: 1 + 2·3 = 7 and 4 + 1·6 = 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Probed p(body({1, 1, 1, 1}, {1}, {}, c.params));
    p.probe.latency = c.consumerLatency;
    EXPECT_EQ(p.layer->measureLatency(c.rate), c.latency);
    EXPECT_EQ(p.probe.askedRates, std::vector<int>{c.askedRate});
  }
  LayerHarness h;
  // With no consumer pushed onto it only offset·rate remains: 3·2 = 6.
  auto alone = h.read(kTransposed, body({1, 1, 1, 1}, {1}, {}, {2, 1, 3}));
  EXPECT_EQ(alone->measureLatency(2), 6);
  // 3·(INT_MAX / 2) does not fit in int and raises overflow_error.
  EXPECT_THROW(alone->measureLatency(INT_MAX / 2), std::overflow_error);
}

TEST_P(TransposedConvLayerTest, PushesWithoutSlicesOrBinsAreHarmless) {
  // Weights [2, 3, 2, 2] with strideT = strideF = 2, so Cin = 2.
  Probed p(body({2, 3, 2, 2}, spread(24, 0), {1, 1}, {2, 2, 0}));
  EXPECT_FALSE(p.layer->push(Tensor<float>(), nullptr));
  // A push without slices returns false even when F or the channels would not fit, as with seven
  // channels against Cin = 2 below.
  EXPECT_FALSE(p.layer->push(Tensor<float>({0, 4, 2}), nullptr));
  EXPECT_FALSE(p.layer->push(Tensor<float>({0, 3, 7}), nullptr));
  EXPECT_EQ(p.probe.events, "");
  // One slice without bins still counts: it makes strideT = 2 frames of shape [1, 0, Cout], one
  // released and one queued.
  EXPECT_TRUE(p.layer->push(Tensor<float>({1, 0, 2}), nullptr));
  EXPECT_EQ(p.probe.received.at(0).shape, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(p.layer->frameQueue.size(), 1u);
}

TEST_P(TransposedConvLayerTest, PushesThatDoNotFitTheWeightsOrTheFirstShapeAreRefused) {
  // Weights [1, 1, 2, 3]: Cin = 3, so only slices with three channels fit.
  Probed p(body({1, 1, 2, 3}, spread(6, 1), {}));
  EXPECT_THROW(p.layer->push(tensor({1, 1, 2}, {1, 2}), nullptr), std::invalid_argument);
  EXPECT_THROW(p.layer->push(tensor({1, 1, 4}, {1, 2, 3, 4}), nullptr), std::invalid_argument);
  EXPECT_THROW(p.layer->push(tensor({1, 3}, {1, 2, 3}), nullptr), std::invalid_argument);  // rank 2
  // pushTimeSlice takes exactly one slice, so a leading dim of 2 is refused.
  EXPECT_THROW(p.layer->pushTimeSlice(tensor({2, 1, 3}, {1, 2, 3, 4, 5, 6})), std::invalid_argument);
  // The first accepted push fixes F = 2 for later pushes.
  p.layer->push(tensor({1, 2, 3}, spread(6, 2)), nullptr);
  EXPECT_THROW(p.layer->push(tensor({1, 1, 3}, {1, 2, 3}), nullptr), std::invalid_argument);
  p.layer->reset();  // the accumulator keeps its shape
  // F = 3 still differs from the fixed 2 after reset.
  EXPECT_THROW(p.layer->pushTimeSlice(tensor({1, 3, 3}, spread(9, 3))), std::invalid_argument);
  // Only the accepted push reached the probe; no refused push released a frame.
  EXPECT_EQ(p.probe.events, "p");
}

// ---------------------------------------------------------------- against a reference

struct Case {
  // Label shown by SCOPED_TRACE; the other fields give the weight shape [kT, kF, cw, cin], Cout,
  // the strides and offset, and the input bins F.
  const char* what;
  int kT, kF, cw, cin, cout;
  Params params;
  int features;
};

// Frame j of the stream from slices x[m][fi][ci], bias included.
std::vector<double> referenceFrame(const Case& c, const std::vector<float>& w, const std::vector<float>& bias,
                                   const std::vector<std::vector<float>>& x, int j) {
  // Builds frame j directly in double: for each output bin and channel it adds the bias and every
  // product whose slice, time tap and frequency tap reach that place, with weights as
  // [kT][kF][Cw][Cin], slices as [F][Cin] and frames as [Fo][Cout].
  const Params& p = c.params;
  // Cw = 1 with Cout = 1 falls to full mode, which gives the same sums.
  const bool depthwise = c.cw == 1 && c.cout != 1;
  // Integer division truncates: kF 4, strideF 2 gives pad 1; kF 3, strideF 2 gives 0; kF 1,
  // strideF 3 gives −1, which moves bin fi to output bin 3fi + 1.
  const int outFeatures = c.features * p.strideF, pad = (c.kF - p.strideF) / 2;
  std::vector<double> frame(static_cast<std::size_t>(outFeatures * c.cout));
  for (int fo = 0; fo < outFeatures; ++fo)
    for (int o = 0; o < c.cout; ++o) {
      double sum = bias.empty() ? 0.0 : bias[static_cast<std::size_t>(o)];
      for (int m = 0; m < static_cast<int>(x.size()); ++m) {
        // Slice m reaches frame j through tap j − m·strideT: with strideT 2 and kT 4, frame 5
        // takes tap 1 of slice 2 and tap 3 of slice 1.
        const int t = j - m * p.strideT;
        if (t < 0 || t >= c.kT) continue;
        for (int fi = 0; fi < c.features; ++fi) {
          const int k = fo - (fi * p.strideF - pad);
          if (k < 0 || k >= c.kF) continue;
          for (int ci = 0; ci < c.cin; ++ci) {
            // Depthwise: output channel o reads only input channel o, through weight row 0.
            if (depthwise && ci != o) continue;
            const int wo = depthwise ? 0 : o;
            sum += double(w[static_cast<std::size_t>(((t * c.kF + k) * c.cw + wo) * c.cin + ci)]) *
                   x[static_cast<std::size_t>(m)][static_cast<std::size_t>(fi * c.cin + ci)];
          }
        }
      }
      frame[static_cast<std::size_t>(fo * c.cout + o)] = sum;
    }
  return frame;
}

TEST_P(TransposedConvLayerTest, MatchesTheOverlapAddOfKernelResponses) {
  const Case cases[] = {
      {"strideT 2, kT 4", 4, 1, 1, 1, 1, {2, 1, 0}, 2},
      {"strideF 2, kF 4, channels", 1, 4, 2, 3, 2, {1, 2, 0}, 3},
      {"every stride, offset 3", 3, 3, 2, 2, 2, {2, 3, 3}, 3},
      {"kernel shorter than the stride", 1, 2, 1, 1, 1, {3, 1, 0}, 4},
      {"depthwise", 3, 2, 1, 3, 3, {2, 2, 1}, 3},
      {"wide channels", 2, 3, 17, 9, 17, {2, 2, 0}, 4},
      {"kF 1, strideF 3: negative pad", 2, 1, 1, 1, 1, {1, 3, 0}, 3},
  };
  constexpr int kSlices = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> w = spread(c.kT * c.kF * c.cw * c.cin, 1), bias = spread(c.cout, 2);
    std::vector<std::vector<float>> x;
    for (int m = 0; m < kSlices; ++m) x.push_back(spread(c.features * c.cin, 10 + m));
    const ByteWriter record = body({c.kT, c.kF, c.cw, c.cin}, w, bias, c.params, c.cout);

    // A consumer that accepts nothing receives every frame in its slice's push.
    Probed p(record, false);
    Frames frames;
    for (const auto& slice : x) {
      const Frames f = p.push(slice, c.features, c.cin);
      frames.insert(frames.end(), f.begin(), f.end());
    }
    // Each slice completes strideT frames, less the offset: 6·2 − 3 = 9 for the offset-3 case;
    // frames later slices would still add to are not counted.
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kSlices * c.params.strideT - c.params.offset));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::vector<double> expected =
          referenceFrame(c, w, bias, x, static_cast<int>(i) + c.params.offset);
      ASSERT_EQ(frames[i].size(), expected.size());
      // The tolerance is 1e-5 relative, with 1 added so values near zero get an absolute floor.
      for (std::size_t v = 0; v < expected.size(); ++v)
        EXPECT_NEAR(frames[i][v], expected[v], 1e-5 * (1.0 + std::abs(expected[v])))
            << "frame " << i << " at " << v;
    }

    // One push of all slices gives the same frames.
    Probed once(record, false);
    std::vector<float> all;
    for (const auto& s : x) all.insert(all.end(), s.begin(), s.end());
    once.layer->push(tensor({kSlices, c.features, c.cin}, all), nullptr);
    EXPECT_EQ(once.arrived(), frames);
  }
}

// At the channel counts and frame sizes of real models the vector paths run
// full vectors, blocks of several bins and masked tails. However they group a
// value's products and partial sums, the portable path and a vector path each
// stay within one unit of rounding of the terms' size per term of the true
// value, so they differ by no more than that from each other.
TEST_P(TransposedConvLayerTest, WideLayersMatchThePortablePathUpToRounding) {
  const Case cases[] = {
      {"1x4, frequency stride 2, 32 channels to 32", 1, 4, 32, 32, 32, {1, 2, 0}, 37},
      {"3x3, time stride 2, 16 channels to 24", 3, 3, 24, 16, 24, {2, 1, 0}, 21},
      {"depthwise 2x3 over 24 channels", 2, 3, 1, 24, 24, {1, 2, 0}, 19},
  };
  constexpr int kSlices = 4;
  // Takes its argument by value and returns its absolute values.
  const auto magnitudes = [](std::vector<float> v) {
    for (float& e : v) e = std::abs(e);
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> w = spread(c.kT * c.kF * c.cw * c.cin, 5), bias = spread(c.cout, 6);
    std::vector<std::vector<float>> x, xSizes;
    for (int m = 0; m < kSlices; ++m) {
      x.push_back(spread(c.features * c.cin, 30 + m));
      xSizes.push_back(magnitudes(x.back()));
    }
    const ByteWriter record = body({c.kT, c.kF, c.cw, c.cin}, w, bias, c.params, c.cout);
    // The variant holds for the whole scope, so the layer is both built and run under it.
    const auto run = [&](platform::Variant variant) {
      test::ScopedVariant scoped(variant);
      Probed p(record, false);
      Frames frames;
      for (const auto& slice : x) {
        const Frames f = p.push(slice, c.features, c.cin);
        frames.insert(frames.end(), f.begin(), f.end());
      }
      return frames;
    };
    const Frames expected = run(platform::Variant::portable);
    const Frames actual = run(GetParam());
    ASSERT_EQ(actual.size(), expected.size());
    // Products that can reach one value, and its bias.
    const int terms = c.kT * c.kF * (c.cw == 1 && c.cout != 1 ? 1 : c.cin) + 1;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // The reference on absolute weights, bias and inputs gives the sum of the terms' magnitudes,
      // which scales the allowed difference terms·FLT_EPSILON·size.
      const std::vector<double> sizes =
          referenceFrame(c, magnitudes(w), magnitudes(bias), xSizes, static_cast<int>(i) + c.params.offset);
      ASSERT_EQ(actual[i].size(), sizes.size());
      for (std::size_t v = 0; v < sizes.size(); ++v)
        ASSERT_NEAR(actual[i][v], expected[i][v], terms * FLT_EPSILON * sizes[v])
            << "frame " << i << " at " << v;
    }
  }
}

// ---------------------------------------------------------------- records

TEST(TransposedConvRecordsTest, EveryVersionBuildsTheKindAndEveryCutFails) {
  // A version, the record written for it, and the Cout the layer must report.
  struct Record {
    int version;
    ByteWriter record;
    int outputChannels;
  } records[] = {
      {0x1007, body({2, 3, 2, 1}, spread(12, 0), {1, 2}, {2, 2, 1}, {}, 0x1007), 2},
      {0x1008, body({2, 3, 1, 4}, spread(24, 0), {}, {2, 2, 1}, 4, 0x1008), 4},
      {kV, body({1, 1, 3, 2}, spread(6, 0), {1, 2, 3}, {}, 3, kV), 3},
  };
  // The 0x1007 record has no Cout field and must still give 2; the 0x1008 one is depthwise, with
  // Cw 1 and Cin = Cout = 4.
  for (const Record& r : records) {
    SCOPED_TRACE(r.version);
    {
      LayerHarness h;
      auto layer = h.read(kTransposed, r.record, r.version);
      auto* transposed = dynamic_cast<TransposedConvLayer<float>*>(layer.get());
      ASSERT_NE(transposed, nullptr);
      EXPECT_EQ(layer->type, LayerType::transposedConv);
      EXPECT_EQ(transposed->outputChannels, r.outputChannels);
      EXPECT_EQ(transposed->reserved3, 7);
      EXPECT_EQ(transposed->reserved4, -7);
      // A record read in full makes the layer the only consumer of the harness input.
      EXPECT_EQ(h.input->consumers, (std::list<BaseLayer<float>*>{layer.get()}));
    }
    const std::string& bytes = r.record.bytes();
    // Every strict prefix, from zero bytes up, must throw and leave the input without consumers,
    // so a failed read attaches nothing.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(length);
      LayerHarness h;
      EXPECT_ANY_THROW(h.read(kTransposed, ByteWriter().raw(bytes.substr(0, length)), r.version));
      EXPECT_TRUE(h.input->consumers.empty());
    }
  }
}

TEST(TransposedConvRecordsTest, RecordsTheKindCannotRunAreRefused) {
  // All-one weights sized by the shape's element count.
  const auto ones = [](const std::vector<int>& shape) {
    return std::vector<float>(static_cast<std::size_t>(Tensor<float>::countElements(shape)), 1.0f);
  };
  const auto weights = [&](const std::vector<int>& shape, int outputChannels, Params p = {},
                           const std::vector<float>& bias = {}) {
    return body(shape, ones(shape), bias, p, outputChannels);
  };
  struct Refused {
    const char* what;
    ByteWriter record;
  } cases[] = {
      {"weights of rank 3", weights({1, 1, 1}, 1)},
      {"weights with a dim 0", weights({1, 1, 0, 1}, 0)},
      {"weights without dims", ByteWriter()
                                   .string("input")
                                   .tensorRecord(1, 0, {}, "", kV)
                                   .tensorRecord(1, 0, {}, "", kV)
                                   .int16(1)
                                   .int8(1)
                                   .int8(1)
                                   .int8(0)
                                   .int8(0)
                                   .int8(0)},
      {"strideT 0", weights({1, 1, 1, 1}, 1, {0, 1, 0})},
      {"strideF 0", weights({1, 1, 1, 1}, 1, {1, 0, 0})},
      {"strideT -3", weights({1, 1, 1, 1}, 1, {-3, 1, 0})},
      {"offset -1", weights({1, 1, 1, 1}, 1, {1, 1, -1})},
      {"Cw other than Cout", weights({1, 1, 2, 2}, 3)},
      {"depthwise with Cin other than Cout", weights({1, 1, 1, 3}, 2)},
      {"negative Cout", weights({1, 1, 1, 1}, -1)},
      {"Cout 0", weights({1, 1, 1, 1}, 0)},
      {"bias shorter than Cout", weights({1, 1, 3, 1}, 3, {}, {1, 2})},
      {"weights past the end", ByteWriter().string("input").tensorRecord(1, 4, {1, 1, 1, 1 << 20}, "", kV)},
  };
  // Each record must fail to read, including one whose weights declare dims {1, 1, 1, 2^20} and
  // then end, and none may register a consumer.
  for (const Refused& r : cases) {
    SCOPED_TRACE(r.what);
    LayerHarness h;
    EXPECT_ANY_THROW(h.read(kTransposed, r.record));
    EXPECT_TRUE(h.input->consumers.empty());
  }
}

}  // namespace
}  // namespace orvan
