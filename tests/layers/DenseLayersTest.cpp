/*
 * Tests the dense layer kind and the frequency-rescale kind, once per variant from everyVariant.
 * Each test reads one kind from a hand-built record body through LayerHarness, pushes tensors of
 * shape [slices, rows, columns] and checks what reaches the output. Dense weights are laid out
 * [out][in][column], so every column has its own matrix, and a bias, when given, is [out][column].
 * Each rescale band is a weighted sum of consecutive rows from its start row, and the output has
 * one row per band. The tests cover values, reuse across input shapes, empty inputs and refused
 * shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "LayerHarness.h"
#include "neural/layers/DenseLayers.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ByteWriter;
using test::LayerHarness;
using test::tensor;
using test::valuesOf;

// Type codes that the harness hands to ModelFileReader::readLayer to select the kind being read.
constexpr int kDense = 14, kFrequencyRescale = 22;
constexpr int kV = LayerHarness::kVersion;

// Record layout: the input layer's name, then the weight tensor, then the bias tensor. An empty
// bias shape and value list means no bias is added.
ByteWriter denseBody(const std::vector<int>& weightShape, const std::vector<float>& weights,
                     const std::vector<int>& biasShape, const std::vector<float>& bias) {
  return ByteWriter().string("input").tensor(weightShape, weights, kV).tensor(biasShape, bias, kV);
}

// A band covers weights.size() consecutive rows starting at row start.
struct Band {
  int start;
  std::vector<float> weights;
};

ByteWriter rescaleBody(const std::vector<Band>& bands) {
  ByteWriter body;
  // The band count is written as int16, and each band follows as an int16 start and a 1-D weight
  // tensor. The tensor's length is the band's row count.
  body.string("input").int16(static_cast<int>(bands.size()));
  for (const Band& b : bands) body.int16(b.start).tensor({static_cast<int>(b.weights.size())}, b.weights, kV);
  return body;
}

class DenseLayerTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, DenseLayerTest, test::everyVariant(), test::variantTestName);

TEST_P(DenseLayerTest, EachOutputFeatureIsAWeightedSumOfAllInputFeatures) {
  LayerHarness h;
  h.build(kDense, denseBody({2, 2, 1}, {1, 2, 3, 4}, {}, {}));  // no bias
  // With one column, out0 = 1*10 + 2*100 = 210 and out1 = 3*10 + 4*100 = 430.
  EXPECT_EQ(valuesOf(h.run(tensor({1, 2, 1}, {10, 100}))), (std::vector<float>{210, 430}));

  LayerHarness biased;
  // The second slice {1, 0} gives 1 + 0.5 = 1.5 and 3 - 0.5 = 2.5.
  biased.build(kDense, denseBody({2, 2, 1}, {1, 2, 3, 4}, {2, 1}, {0.5f, -0.5f}));
  // Every slice gets the bias.
  EXPECT_EQ(valuesOf(biased.run(tensor({2, 2, 1}, {10, 100, 1, 0}))),
            (std::vector<float>{210.5f, 429.5f, 1.5f, 2.5f}));
}

TEST_P(DenseLayerTest, EveryColumnHasItsOwnMatrix) {
  // weights[out][in][column]: column 0 swaps the features, column 1 sums them.
  const std::vector<float> weights = {0, 1, 1, 1,   // out 0: in 0 (col 0, col 1), in 1 (col 0, col 1)
                                      1, 1, 0, 1};  // out 1
  LayerHarness h;
  // Bias [out][column] puts 1000 only on out 1, column 1. Column 0 gives out0 = 3 and out1 = 1.
  // Column 1 gives 2 + 4 = 6 for both outputs, plus 1000 for out 1.
  h.build(kDense, denseBody({2, 2, 2}, weights, {2, 2}, {0, 0, 0, 1000}));
  // in[feature][column] = {{1, 2}, {3, 4}}
  EXPECT_EQ(valuesOf(h.run(tensor({1, 2, 2}, {1, 2, 3, 4}))), (std::vector<float>{3, 6, 1, 1006}));
}

TEST_P(DenseLayerTest, IdentityMatricesPassTheInputThrough) {
  const int f = 3, c = 2;
  std::vector<float> identity(f * f * c, 0.0f);
  for (int i = 0; i < f; ++i)
    for (int col = 0; col < c; ++col) identity[static_cast<std::size_t>((i * f + i) * c + col)] = 1.0f;
  LayerHarness h;
  h.build(kDense, denseBody({f, f, c}, identity, {f, c}, std::vector<float>(f * c, 0.0f)));
  const std::vector<float> in = {1.5f, -2, 3, 4e-3f, 5e6f, -6, 7, 8, 9, 10, 11, 12};
  // Each output is a single product by 1 plus zero terms, so even 5e6 and 4e-3 must come back
  // bit-exact.
  EXPECT_EQ(valuesOf(h.run(tensor({2, f, c}, in))), in);
}

// Values of a few sizes and both signs, the same for every run.
std::vector<float> spread(int n, int seed) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<std::size_t>(i)] = std::sin(0.7f * static_cast<float>(i + seed)) * (1 + i % 5);
  return v;
}

TEST_P(DenseLayerTest, WideAndTallInputsMatchTheMatrixProduct) {
  // More features than columns, as many, and fewer: the layer runs its sums
  // across features or across columns, in the same order either way; sizes
  // past one vector leave tails on every code path.
  for (const auto& [f, c] : {std::pair{16, 3}, std::pair{5, 5}, std::pair{3, 16}, std::pair{9, 1},
                             std::pair{37, 2}, std::pair{2, 37}}) {
    SCOPED_TRACE(::testing::PrintToString(std::pair{f, c}));
    const std::vector<float> w = spread(f * f * c, 1), b = spread(f * c, 2), in = spread(2 * f * c, 3);
    LayerHarness h;
    h.build(kDense, denseBody({f, f, c}, w, {f, c}, b));
    const std::vector<float> out = valuesOf(h.run(tensor({2, f, c}, in)));
    ASSERT_EQ(out.size(), in.size());
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < f; ++i)
        for (int col = 0; col < c; ++col) {
          // size accumulates absolute terms because rounding error scales with them, not with a
          // sum that may cancel.
          double sum = 0.0, size = 0.0;
          for (int j = 0; j < f; ++j) {
            const double term = double(in[(s * f + j) * c + col]) * w[(i * f + j) * c + col];
            sum += term, size += std::abs(term);
          }
          sum += b[i * c + col];
          // Tolerance: 1e-6 times (sum of |terms| + |bias| + 1), which stays nonzero when all
          // terms are zero.
          EXPECT_NEAR(out[(s * f + i) * c + col], sum, 1e-6 * (size + std::abs(b[i * c + col]) + 1.0));
        }
  }
}

TEST_P(DenseLayerTest, OneLayerTakesInputsOfDifferentShapesInTurn) {
  // 32 weights serve [4, 4, 2], [2, 2, 8] and [3, 3, 1] (the first 9).
  std::vector<float> w(32);
  // The weights cycle -1, 0, 1.
  for (int i = 0; i < 32; ++i) w[static_cast<std::size_t>(i)] = static_cast<float>(i % 3) - 1.0f;
  LayerHarness h;
  // A flat {32} weight tensor, which the layer reinterprets for each input's feature and column
  // counts.
  h.build(kDense, denseBody({32}, w, {}, {}));
  const Tensor<float> a = tensor({1, 4, 2}, spread(8, 0)), b = tensor({1, 2, 8}, spread(16, 1)),
                      c = tensor({1, 3, 1}, {1, 2, 3});
  const std::vector<float> first = valuesOf(h.run(a));
  h.run(b);
  // weights[i][j] for F = 3, C = 1 is w[3 i + j]: rows (-1, 0, 1), (-1, 0, 1), (-1, 0, 1).
  EXPECT_EQ(valuesOf(h.run(c)), (std::vector<float>{2, 2, 2}));
  // Rerunning the first shape after two others must reproduce its result, so nothing from an
  // earlier shape carries over.
  EXPECT_EQ(valuesOf(h.run(a)), first);
}

TEST_P(DenseLayerTest, InputsTheWeightsDoNotCoverAreRefused) {
  LayerHarness h;
  h.build(kDense, denseBody({2, 2, 1}, {1, 2, 3, 4}, {2}, {0, 0}));
  EXPECT_THROW(h.run(tensor({1, 3, 1}, {1, 2, 3})), std::invalid_argument);  // needs 9 weights
  // Two columns need 2*2*2 = 8 weights, but only 4 are given.
  EXPECT_THROW(h.run(tensor({1, 2, 2}, {1, 2, 3, 4})), std::invalid_argument);
  EXPECT_THROW(h.run(tensor({2, 1}, {1, 2})), std::invalid_argument);  // rank 2
  // Empty inputs pass without the weight check, and zero slices keep their shape even though [7,
  // 7] would need 343 weights.
  EXPECT_EQ(h.run(Tensor<float>()).shape, std::vector<int>());
  EXPECT_EQ(h.run(Tensor<float>({0, 7, 7})).shape, (std::vector<int>{0, 7, 7}));

  LayerHarness shortBias;
  // The build succeeds. The one-value bias is only refused when a run needs F*C = 2 values.
  shortBias.build(kDense, denseBody({2, 2, 1}, {1, 2, 3, 4}, {1}, {5}));
  EXPECT_THROW(shortBias.run(tensor({1, 2, 1}, {1, 2})), std::invalid_argument);
}

class FrequencyRescaleLayerTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, FrequencyRescaleLayerTest, test::everyVariant(), test::variantTestName);

TEST_P(FrequencyRescaleLayerTest, EachBandIsAWeightedSumOfConsecutiveRows) {
  LayerHarness h;
  // Bands may overlap, repeat and come in any start order.
  h.build(kFrequencyRescale, rescaleBody({
                                 {0, {0.5f, 0.5f}},        // mean of rows 0 and 1
                                 {3, {2.0f}},              // row 3, doubled
                                 {1, {1.0f, 1.0f, 1.0f}},  // rows 1 to 3, overlapping the first
                                 {0, {0.5f, 0.5f}},        // the first band again
                             }));
  // Input [2 slices, 4 rows, 2 columns]: row r of slice s holds (r + 10 s, -r).
  const Tensor<float> out =
      h.run(tensor({2, 4, 2}, {0, 0, 1, -1, 2, -2, 3, -3, 10, 0, 11, -1, 12, -2, 13, -3}));
  // There is one output row per band. Here that is 4, the same as the input row count.
  EXPECT_EQ(out.shape, (std::vector<int>{2, 4, 2}));
  // Slice 0: (0+1)/2, 3*2, 1+2+3, then band 0 again. Slice 1: (10+11)/2 = 10.5, 13*2 = 26,
  // 11+12+13 = 36.
  EXPECT_EQ(valuesOf(out), (std::vector<float>{0.5f, -0.5f, 6, -6, 6, -6, 0.5f, -0.5f,  //
                                               10.5f, -0.5f, 26, -6, 36, -6, 10.5f, -0.5f}));
}

TEST_P(FrequencyRescaleLayerTest, OneUnitBandPerRowPassesTheInputThrough) {
  std::vector<Band> bands;
  for (int r = 0; r < 5; ++r) bands.push_back({r, {1.0f}});
  LayerHarness h;
  h.build(kFrequencyRescale, rescaleBody(bands));
  const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(valuesOf(h.run(tensor({1, 5, 2}, in))), in);
}

TEST_P(FrequencyRescaleLayerTest, NoBandsOrNoSlicesGiveResultsWithoutValues) {
  LayerHarness none;
  none.build(kFrequencyRescale, rescaleBody({}));
  // With no bands, the rows drop to zero while slices and columns are kept.
  EXPECT_EQ(none.run(tensor({2, 3, 1}, {1, 2, 3, 4, 5, 6})).shape, (std::vector<int>{2, 0, 1}));

  LayerHarness h;
  // These bands reach row 7, yet empty inputs below are not refused. Rows still become the band
  // count, 2.
  h.build(kFrequencyRescale, rescaleBody({{6, {1, 1}}, {0, {1}}}));
  EXPECT_EQ(h.run(Tensor<float>()).shape, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(h.run(Tensor<float>({0, 2, 4})).shape, (std::vector<int>{0, 2, 4}));
}

TEST_P(FrequencyRescaleLayerTest, BandsPastTheLastRowAreRefused) {
  LayerHarness h;
  // The band starting at 2 with two weights covers rows 2 and 3.
  h.build(kFrequencyRescale, rescaleBody({{0, {1}}, {2, {1, 1}}}));  // needs 4 rows
  EXPECT_THROW(h.run(tensor({1, 3, 1}, {1, 2, 3})), std::invalid_argument);
  // One slice with zero rows is refused, unlike zero slices.
  EXPECT_THROW(h.run(Tensor<float>({1, 0, 2})), std::invalid_argument);
  EXPECT_THROW(h.run(tensor({1, 4}, {1, 2, 3, 4})), std::invalid_argument);  // rank 2
  // Band 0 is row 0 = 1. Band 1 is rows 2 + 3 = 3 + 4 = 7.
  EXPECT_EQ(valuesOf(h.run(tensor({1, 4, 1}, {1, 2, 3, 4}))), (std::vector<float>{1, 7}));
}

}  // namespace
}  // namespace orvan
