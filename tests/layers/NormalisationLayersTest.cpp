/*
 * Tests the Norm, PreNorm and ARPreNorm layers on every platform variant, building each from a
 * record body through LayerHarness and running it on rank-3 tensors of [slices, features,
 * columns]. Norm maps each row by column, either directly or after dividing the row by its RMS,
 * and also reads the older bias-first layout. PreNorm divides each slice by a weighted sum of the
 * levels kept in a ring of recent slices, and the fixture makes slices whose levels are known in
 * closed form. ARPreNorm smooths the level with separate attack and release coefficients, carries
 * it across pushes, and forgets it on reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "LayerHarness.h"
#include "neural/layers/NormalisationLayers.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::expectValues;
using test::LayerHarness;
using test::tensor;
using test::valuesOf;

// The same type codes as the Norm, PreNorm and ARPreNorm rows of the record table.
constexpr int kNorm = 7, kPreNorm = 16, kARPreNorm = 23;

// Current layout: input name, int8 mode, then the weights and the bias tensors. An empty bias
// vector is written as a tensor of dims {0}.
ByteWriter normBody(int mode, const std::vector<float>& weights, const std::vector<float>& bias) {
  const int v = LayerHarness::kVersion;
  return ByteWriter()
      .string("input")
      .int8(mode)
      .tensor({static_cast<int>(weights.size())}, weights, v)
      .tensor({static_cast<int>(bias.size())}, bias, v);
}

// RMS in double; an empty list gives 0 instead of dividing by zero. For example rms({3, 4}) =
// sqrt(25 / 2) ≈ 3.5355.
double rms(const std::vector<double>& values) {
  double sum = 0.0;
  for (double x : values) sum += x * x;
  return values.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(values.size()));
}

class NormLayerTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, NormLayerTest, test::everyVariant(), test::variantTestName);

// Mode 0 gives out = x * weight[col] + bias[col] for every row, whatever its slice or feature. Row
// (1, 2) gives 1 * 2 + 0.5 = 2.5 and 2 * -1 + 0.25 = -1.75.
TEST_P(NormLayerTest, AffineModeScalesAndShiftsEveryRowByColumn) {
  LayerHarness h;
  h.build(kNorm, normBody(0, {2.0f, -1.0f}, {0.5f, 0.25f}));
  const Tensor<float> out = h.run(tensor({2, 2, 2}, {1, 2, 3, 4, -1, 0, 10, 20}));
  EXPECT_EQ(out.shape, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(valuesOf(out), (std::vector<float>{2.5f, -1.75f, 6.5f, -3.75f, -1.5f, 0.25f, 20.5f, -19.75f}));

  // With an empty bias there is no shift: 3 * 2 = 6 and 4 * -1 = -4.
  LayerHarness noBias;
  noBias.build(kNorm, normBody(0, {2.0f, -1.0f}, {}));
  EXPECT_EQ(valuesOf(noBias.run(tensor({1, 1, 2}, {3, 4}))), (std::vector<float>{6.0f, -4.0f}));
}

// Mode 1 divides each row by its own RMS before the affine map. A zero row must come out as the
// bias rather than NaN, and row (7, 7) has RMS 7 and so normalises to (1, 1).
TEST_P(NormLayerTest, RmsModeNormalisesEachRowBeforeTheAffineMap) {
  LayerHarness h;
  h.build(kNorm, normBody(1, {2.0f, 10.0f}, {1.0f, 0.0f}));
  const std::vector<float> out = valuesOf(h.run(tensor({1, 3, 2}, {3, 4, 0, 0, 7, 7})));
  const double level = rms({3, 4});
  expectValues(out, {static_cast<float>(3 / level * 2 + 1), static_cast<float>(4 / level * 10),  //
                     1.0f, 0.0f,     // a silent row yields the bias
                     3.0f, 10.0f});  // equal values yield the weights (plus the bias)

  LayerHarness noBias;
  noBias.build(kNorm, normBody(1, {1.0f}, {}));
  // A one-column row has RMS |x|, so -5 becomes -1; the zero row stays 0.
  EXPECT_EQ(valuesOf(noBias.run(tensor({1, 2, 1}, {-5, 0}))), (std::vector<float>{-1.0f, 0.0f}));
}

// Before 0x100a there is no mode byte and the bias comes first; the layer is affine, giving 1 * 2
// + 10 = 12 and 1 * 3 + 20 = 23.
TEST_P(NormLayerTest, FilesBeforeVersion100aStoreTheBiasFirstAndAreAffine) {
  for (int version : {0x1008, 0x1009}) {
    SCOPED_TRACE(version);
    LayerHarness h;
    auto layer = h.build(kNorm,
                         ByteWriter()
                             .string("input")
                             .tensor({2}, {10.0f, 20.0f}, version)  // bias
                             .tensor({2}, {2.0f, 3.0f}, version),   // weights
                         version);
    EXPECT_EQ(static_cast<NormLayer<float>*>(layer.get())->mode, 0);
    EXPECT_EQ(valuesOf(h.run(tensor({1, 1, 2}, {1, 1}))), (std::vector<float>{12.0f, 23.0f}));
  }
}

// These mismatches pass the build and are caught only when a push meets them.
TEST_P(NormLayerTest, InputsTheWeightsDoNotCoverAreRefused) {
  LayerHarness h;
  h.build(kNorm, normBody(1, {1.0f, 1.0f}, {0.0f}));
  EXPECT_THROW(h.run(tensor({1, 1, 2}, {1, 2})), std::invalid_argument);  // bias too short
  LayerHarness narrow;
  narrow.build(kNorm, normBody(0, {1.0f, 1.0f}, {}));
  EXPECT_THROW(narrow.run(tensor({1, 1, 3}, {1, 2, 3})), std::invalid_argument);
  EXPECT_THROW(narrow.run(tensor({2, 2}, {1, 2, 3, 4})), std::invalid_argument);  // rank 2
  // Nothing to read: an input without values passes as an empty result.
  EXPECT_EQ(narrow.run(Tensor<float>()).shape, std::vector<int>());
  // Three columns against two weights still pass here, because zero slices leave no values to
  // read.
  EXPECT_EQ(narrow.run(Tensor<float>({0, 4, 3})).shape, (std::vector<int>{0, 4, 3}));
}

// PreNorm with the levels of slices [0..n) known: slice i holds the values
// (i + 1) * base, so its level is (i + 1) * rms(base).
class PreNormLayerTest : public test::VariantTest {
 protected:
  static constexpr int kFeatures = 2, kColumns = 2;
  const std::vector<float> base = {1.0f, -2.0f, 0.5f, 3.0f};

  // The index s * 4 assumes kFeatures * kColumns == base.size() == 4. Slice first + s is scaled by
  // first + s + 1.
  Tensor<float> slices(int first, int count) const {
    Tensor<float> t({count, kFeatures, kColumns});
    for (int s = 0; s < count; ++s)
      for (int i = 0; i < kFeatures * kColumns; ++i)
        t.getWritableValues()[s * 4 + i] =
            base[static_cast<std::size_t>(i)] * static_cast<float>(first + s + 1);
    return t;
  }
  // rms(base) = sqrt(14.25 / 4) ≈ 1.8875, and slice i is base scaled by i + 1, so its level is (i
  // + 1) * 1.8875.
  double level(int slice) const { return rms({1.0, -2.0, 0.5, 3.0}) * (slice + 1); }
  // The output of a slice that was divided by total.
  std::vector<float> divided(int slice, double total) const {
    // The expected slice: base scaled to the slice, then divided by total, computed in double and
    // rounded to float once.
    std::vector<float> out;
    for (float b : base) out.push_back(static_cast<float>(b * (slice + 1) / total));
    return out;
  }
  std::vector<float> sliceOf(const Tensor<float>& t, int s) const {
    const float* v = t.getValues() + s * kFeatures * kColumns;
    return std::vector<float>(v, v + kFeatures * kColumns);
  }
};

INSTANTIATE_TEST_SUITE_P(Variants, PreNormLayerTest, test::everyVariant(), test::variantTestName);

// K = 3 from the weights' length. EXPECT_EQ at 509 demands bit-identical results whether slices
// arrive one by one or in a single push.
TEST_P(PreNormLayerTest, WeighsTheLevelsOfTheLastKSlices) {
  const std::vector<float> w = {0.5f, 0.2f, 0.3f};
  LayerHarness h;
  h.build(kPreNorm, ByteWriter().string("input").tensor({3}, w, LayerHarness::kVersion));
  // Slice by slice and all at once give the same results.
  std::vector<Tensor<float>> single;
  for (int s = 0; s < 6; ++s) single.push_back(h.run(slices(s, 1)));
  LayerHarness together;
  together.build(kPreNorm, ByteWriter().string("input").tensor({3}, w, LayerHarness::kVersion));
  const Tensor<float> joined = together.run(slices(0, 6));
  ASSERT_EQ(joined.shape, (std::vector<int>{6, kFeatures, kColumns}));
  for (int s = 0; s < 6; ++s) EXPECT_EQ(valuesOf(single[static_cast<std::size_t>(s)]), sliceOf(joined, s));

  // The first slice fills the ring with its own level.
  expectValues(sliceOf(joined, 0), divided(0, level(0) * (0.5 + 0.2 + 0.3)));
  // w[0] weighs the current slice, w[K - 1] the previous one, w[1] the oldest.
  expectValues(sliceOf(joined, 1), divided(1, 0.5 * level(1) + 0.2 * level(0) + 0.3 * level(0)));
  // At slice 5 the ring holds levels 3, 4 and 5: w[0] takes level 5, w[2] the previous level 4,
  // and w[1] the oldest level 3.
  expectValues(sliceOf(joined, 5), divided(5, 0.5 * level(5) + 0.2 * level(3) + 0.3 * level(4)));
}

// The weights sum to 1, and a fresh ring is filled with the first slice's level, so slice 3 after
// construction or reset is divided by exactly level(3).
TEST_P(PreNormLayerTest, ResetStartsTheRingAfresh) {
  LayerHarness h;
  auto layer =
      h.build(kPreNorm, ByteWriter().string("input").tensor({2}, {0.75f, 0.25f}, LayerHarness::kVersion));
  const std::vector<float> first = valuesOf(h.run(slices(3, 1)));
  h.run(slices(0, 4));
  layer->reset();
  EXPECT_EQ(valuesOf(h.run(slices(3, 1))), first);
  expectValues(first, divided(3, level(3)));  // the whole ring holds the first level
}

// K is taken from the first dim, so a [1, 2] tensor gives K = 1 and the value 99 plays no part.
TEST_P(PreNormLayerTest, OneWeightDividesEverySliceByItsOwnScaledLevel) {
  LayerHarness h;
  h.build(kPreNorm, ByteWriter().string("input").tensor({1, 2}, {4.0f, 99.0f}, LayerHarness::kVersion));
  const Tensor<float> out = h.run(slices(0, 3));
  for (int s = 0; s < 3; ++s) expectValues(sliceOf(out, s), divided(s, 4.0 * level(s)));
}

TEST_P(PreNormLayerTest, EmptyInputsAndWrongRanks) {
  LayerHarness h;
  auto layer =
      h.build(kPreNorm, ByteWriter().string("input").tensor({2}, {1.0f, 1.0f}, LayerHarness::kVersion));
  EXPECT_EQ(h.run(Tensor<float>()).shape, std::vector<int>());
  EXPECT_EQ(h.run(Tensor<float>({0, 2, 2})).shape, (std::vector<int>{0, 2, 2}));
  // Pushes without slices do not advance the frame count.
  EXPECT_EQ(static_cast<PreNormLayer<float>*>(layer.get())->frameCount, 0);
  EXPECT_THROW(h.run(tensor({4}, {1, 2, 3, 4})), std::invalid_argument);
}

class ARPreNormLayerTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, ARPreNormLayerTest, test::everyVariant(), test::variantTestName);

// Trace with a start of 0. Level 4 is above it, so attack applies: 0 * 0.5 + 4 * 0.5 = 2. Level 0
// uses release: 2 * 0.75 = 1.5. Level 1 uses release: 1.125 + 0.25 = 1.375. Level 8 uses attack:
// 0.6875 + 4 = 4.6875. Each value is divided by its smoothed level plus 0.01.
TEST_P(ARPreNormLayerTest, SmoothsTheLevelWithAttackAndRelease) {
  const float attack = 0.5f, release = 0.75f, epsilon = 0.01f;
  LayerHarness h;
  auto layer =
      h.build(kARPreNorm, ByteWriter().string("input").float32(attack).float32(release).float32(epsilon));
  // Slices with levels 4, 0 (silent), 1 and 8; one value per slice so level = |value|.
  const Tensor<float> out = h.run(tensor({4, 1, 1}, {4.0f, 0.0f, -1.0f, 8.0f}));
  double smoothed = 0.0;
  std::vector<float> expected;
  for (double x : {4.0, 0.0, -1.0, 8.0}) {
    const double c = std::abs(x) > smoothed ? attack : release;
    smoothed = smoothed * c + std::abs(x) * (1.0 - c);
    expected.push_back(static_cast<float>(x / (smoothed + epsilon)));
  }
  expectValues(valuesOf(out), expected);
  EXPECT_NEAR(static_cast<ARPreNormLayer<float>*>(layer.get())->smoothedRms, smoothed, 1e-6);

  // The level carries across pushes and is forgotten on reset.
  const float next = valuesOf(h.run(tensor({1, 1, 1}, {2.0f})))[0];
  // Level 2 is below 4.6875, so release applies to the carried level.
  EXPECT_NEAR(next, 2.0 / (smoothed * release + 2.0 * (1 - release) + epsilon), 1e-6);
  layer->reset();
  EXPECT_TRUE(static_cast<ARPreNormLayer<float>*>(layer.get())->outputTensor.shape.empty());
  // After reset, level 4 again smooths up from 0 and matches the first output, 4 / 2.01.
  EXPECT_EQ(valuesOf(h.run(tensor({1, 1, 1}, {4.0f}))), std::vector<float>{valuesOf(out)[0]});
}

// Attack and release of 0 make the smoothed level equal each slice's own level: (3, 4) is divided
// by 3.5355 + 0.5, and a silent slice gives 0 / 0.5 = 0.
TEST_P(ARPreNormLayerTest, WithoutSmoothingEachSliceIsDividedByItsOwnLevel) {
  LayerHarness h;
  auto layer = h.build(kARPreNorm, ByteWriter().string("input").float32(0.0f).float32(0.0f).float32(0.5f));
  const Tensor<float> out = h.run(tensor({2, 1, 2}, {3.0f, 4.0f, 0.0f, 0.0f}));
  const double level = rms({3, 4});
  expectValues(valuesOf(out),
               {static_cast<float>(3 / (level + 0.5)), static_cast<float>(4 / (level + 0.5)), 0, 0});

  EXPECT_EQ(h.run(Tensor<float>()).shape, std::vector<int>());  // no state change
  // The last slice was silent, so the level is 0, and the empty push must leave it there.
  EXPECT_EQ(static_cast<ARPreNormLayer<float>*>(layer.get())->smoothedRms, 0.0f);
  EXPECT_THROW(h.run(tensor({1, 2}, {1, 2})), std::invalid_argument);
}

}  // namespace
}  // namespace orvan
