// A model file that chains every activation, normalisation, dense,
// frequency-rescale, concat and arithmetic kind, loaded and driven through
// the tensor-level C interface and checked against a reference computed
// slice by slice in double precision.
//
//   input [S, 4, 2] -> dense -> norm (RMS) -+-> relu -+-> concat [S, 4, 4] -> rescale [S, 3, 4] -> leaky -+
//                                           +-> elu --+                                                 |
//   +---------------------------------------------------------------------------------------------------+
//   +-> sigmoid --+
//   +-> hard -----+-> arithmetic (sum) -> prenorm -> arprenorm -> output
//   +-> softplus -+

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "ModelHandle.h"
#include "OrvanEngine.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ModelFileWriter;

// kF rows and kC columns per input slice. kBands is the rescale's output row count.
constexpr int kF = 4, kC = 2, kBands = 3;

// Laid out [out][in][column] at (i * kF + j) * kC + c. Both the model file and ChainReference read
// the same table.
const std::vector<float> kDenseWeights = {0.5f,  -0.25f, 1.0f,  0.0f, -0.5f, 0.75f, 0.25f, 0.5f,    // out 0
                                          0.0f,  1.0f,   0.5f,  0.5f, 1.0f,  -1.0f, -0.5f, 0.25f,   // out 1
                                          -1.0f, 0.5f,   0.25f, 1.0f, 0.5f,  0.0f,  1.0f,  -0.75f,  // out 2
                                          0.75f, 0.25f,  -0.5f, 0.5f, 0.0f,  1.0f,  0.5f,  0.5f};   // out 3
const std::vector<float> kDenseBias = {0.1f, -0.2f, 0.3f, 0.0f, -0.1f, 0.2f, 0.0f, 0.4f};
// Per-column scale and offset applied after each row is divided by its RMS over the kC columns.
const std::vector<float> kNormWeights = {1.5f, -0.5f}, kNormBias = {0.25f, -0.125f};
struct Band {
  int start;
  std::vector<float> weights;
};
// The bands cover rows 0–1, rows 1–3 and row 3, so they reach the last of concat's four rows.
const std::vector<Band> kBands3 = {{0, {0.5f, 0.5f}}, {1, {1.0f, -1.0f, 0.5f}}, {3, {2.0f}}};
constexpr float kSlope = 0.125f;
// The first weight scales the current slice's level and the second scales the previous slice's
// level.
const std::vector<float> kPreNormWeights = {0.6f, 0.4f};
// The attack coefficient applies while the level rises above the smoothed level, and release
// applies otherwise. Epsilon is added to the smoothed level before dividing.
constexpr float kAttack = 0.25f, kRelease = 0.875f, kEpsilon = 0.05f;

ModelFileWriter chainModel() {
  ModelFileWriter w;
  w.beginLayer("dense", 14)
      .inputName("input")
      .tensor({kF, kF, kC}, kDenseWeights)
      .tensor({kF, kC}, kDenseBias);
  w.beginLayer("norm", 7).inputName("dense").int8(1).tensor({kC}, kNormWeights).tensor({kC}, kNormBias);
  w.beginLayer("relu", 4).inputName("norm");
  w.beginLayer("elu", 5).inputName("norm");
  w.beginLayer("concat", 9).inputNames({"relu", "elu"});
  // Same layout as a rescale record body: an int16 band count, then for each band an int16 start
  // and a 1-D weight tensor.
  auto& rescale = w.beginLayer("rescale", 22).inputName("concat").int16(kBands);
  for (const Band& b : kBands3)
    rescale.int16(b.start).tensor({static_cast<int>(b.weights.size())}, b.weights);
  w.beginLayer("leaky", 12).inputName("rescale").float32(kSlope);
  w.beginLayer("sigmoid", 6).inputName("leaky");
  w.beginLayer("hard", 20).inputName("leaky");
  w.beginLayer("softplus", 17).inputName("leaky");
  w.beginLayer("sum", 18).inputNames({"sigmoid", "hard", "softplus"}).int8(2);
  w.beginLayer("prenorm", 16).inputName("sum").tensor({2}, kPreNormWeights);
  // Attack, release and epsilon, in the order ChainReference uses them.
  w.beginLayer("arprenorm", 23).inputName("prenorm").float32(kAttack).float32(kRelease).float32(kEpsilon);
  return w.output("arprenorm");
}

// One slice [rows][columns] in double precision.
using Slice = std::vector<std::vector<double>>;

// RMS over every value in the slice. The prenorm and arprenorm stages use the whole-slice level,
// not a per-row one.
double rms(const Slice& s) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const auto& row : s)
    for (double x : row) sum += x * x, ++n;
  return std::sqrt(sum / static_cast<double>(n));
}

Slice map(const Slice& s, const std::function<double(double)>& f) {
  Slice out = s;
  for (auto& row : out)
    for (double& x : row) x = f(x);
  return out;
}

// The reference of the whole chain over a stream of slices.
class ChainReference {
 public:
  Slice step(const Slice& in) {
    Slice dense(kF, std::vector<double>(kC, 0.0));
    for (int i = 0; i < kF; ++i)
      for (int c = 0; c < kC; ++c) {
        // A per-column matrix product with the same flat indexing as the layer's weight table.
        for (int j = 0; j < kF; ++j) dense[i][c] += in[j][c] * kDenseWeights[(i * kF + j) * kC + c];
        dense[i][c] += kDenseBias[i * kC + c];
      }
    Slice norm = dense;
    for (auto& row : norm) {
      // Row RMS over the two columns. The 1e-12 below keeps an all-zero row from dividing by zero.
      const double level = std::sqrt((row[0] * row[0] + row[1] * row[1]) / kC);
      for (int c = 0; c < kC; ++c) row[c] = row[c] / (level + 1e-12) * kNormWeights[c] + kNormBias[c];
    }
    const Slice relu = map(norm, [](double x) { return std::max(x, 0.0); });
    const Slice elu = map(norm, [](double x) { return x > 0 ? x : std::exp(x) - 1.0; });
    // Concatenation along columns: each row holds relu's kC values, then elu's, for 2*kC = 4
    // columns.
    Slice concat(kF);
    for (int r = 0; r < kF; ++r) {
      concat[r] = relu[r];
      concat[r].insert(concat[r].end(), elu[r].begin(), elu[r].end());
    }
    Slice rescale(kBands, std::vector<double>(2 * kC, 0.0));
    for (int b = 0; b < kBands; ++b)
      for (std::size_t k = 0; k < kBands3[b].weights.size(); ++k)
        for (int c = 0; c < 2 * kC; ++c)
          rescale[b][c] += concat[kBands3[b].start + k][c] * kBands3[b].weights[k];
    const Slice leaky = map(rescale, [](double x) { return x > 0 ? x : kSlope * x; });
    // Sigmoid on the input clamped to [-10, 10], plus hard sigmoid x/6 + 0.5 clamped to [0, 1],
    // plus softplus log1p(exp(x)).
    Slice sum = map(leaky, [](double x) {
      const double c = std::clamp(x, -10.0, 10.0);
      const double sigmoid = std::exp(c) / (1.0 + std::exp(c));
      const double hard = std::clamp(x / 6.0 + 0.5, 0.0, 1.0);
      return sigmoid + hard + std::log1p(std::exp(x));
    });

    const double level = rms(sum);
    // On the first slice the previous level is seeded with the current one, so total equals the
    // level. Later, level 2 after 1 gives 0.6*2 + 0.4*1 = 1.6.
    if (slices == 0) previousLevel = level;
    const double total = kPreNormWeights[0] * level + kPreNormWeights[1] * previousLevel;
    previousLevel = level;
    ++slices;
    const Slice prenorm = map(sum, [&](double x) { return x / (total + 1e-12); });

    const double prenormLevel = rms(prenorm);
    // One-pole smoothing of prenorm's RMS. smoothed starts at 0, so a first level L rises and
    // gives 0.75 L.
    const double c = prenormLevel > smoothed ? kAttack : kRelease;
    smoothed = smoothed * c + prenormLevel * (1.0 - c);
    return map(prenorm, [&](double x) { return x / (smoothed + kEpsilon); });
  }

 private:
  // State carried from slice to slice, which makes a fresh ChainReference match a newly created or
  // reset model.
  int slices = 0;
  double previousLevel = 0.0;
  double smoothed = 0.0;
};

// Slice s of the test stream: values of changing sign and loudness.
std::vector<float> inputSlice(int s) {
  std::vector<float> v(kF * kC);
  // Slices 2 and 5 are quiet (gain 0.1) and the others grow louder, so levels both rise and fall,
  // exercising attack and release.
  const float gain = s % 3 == 2 ? 0.1f : 1.0f + static_cast<float>(s);
  for (int i = 0; i < kF * kC; ++i) v[i] = gain * std::sin(1.7f * static_cast<float>(i + 3 * s) + 0.3f);
  return v;
}

Slice toSlice(const float* values, int rows, int columns) {
  Slice s(rows, std::vector<double>(columns));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) s[r][c] = values[r * columns + c];
  return s;
}

using Handle = test::ModelHandle;

// Pushes slices [first, first + count) as one tensor; returns the result's values.
std::vector<float> push(void* model, int first, int count) {
  // Pushes count slices starting at first. The output has one [kBands, 2*kC] slice per input
  // slice.
  const test::PushResult result = test::pushSlices(model, inputSlice, first, count, kF, kC);
  EXPECT_EQ(result.dims, (std::vector<int>{count, kBands, 2 * kC}));
  return result.values;
}

void expectSlice(const float* actual, const Slice& expected, int s) {
  for (int r = 0; r < kBands; ++r)
    for (int c = 0; c < 2 * kC; ++c)
      EXPECT_NEAR(actual[r * 2 * kC + c], expected[r][c], 2e-5 * (1.0 + std::abs(expected[r][c])))
          << "slice " << s << " row " << r << " column " << c;
}

class LayerChainTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, LayerChainTest, test::everyVariant(), test::variantTestName);

TEST_P(LayerChainTest, EveryKindLoadsAndRunsInOneModel) {
  test::TempFolder folder;
  const std::string path = folder.file("chain.model");
  chainModel().write(path);
  Handle model(orvanCreateModel(path.c_str()));
  ASSERT_NE(model, nullptr);
  OrvanModelInfo info;
  orvanGetProcessorInfo(model.get(), &info);
  // No layer in the chain delays its output, so each push returns its own slices.
  EXPECT_EQ(info.latencyInFrames, 0);

  constexpr int kSlices = 6, kSliceSize = kBands * 2 * kC;
  ChainReference reference;
  std::vector<float> streamed;
  for (int s = 0; s < kSlices; ++s) {
    // Slices are pushed one at a time, and the stateful reference steps in the same order.
    const std::vector<float> out = push(model.get(), s, 1);
    streamed.insert(streamed.end(), out.begin(), out.end());
    expectSlice(out.data(), reference.step(toSlice(inputSlice(s).data(), kF, kC)), s);
  }

  // After a reset the stream starts again; several slices in one push are
  // consecutive frames, so the results match those pushed one at a time.
  orvanResetModelState(model.get());
  // The batched result must be bit-identical to the one-at-a-time stream, not just close.
  EXPECT_EQ(push(model.get(), 0, kSlices), streamed);
  orvanResetModelState(model.get());
  // A second reset restores the first slice exactly, so all state is cleared.
  EXPECT_EQ(push(model.get(), 0, 1), std::vector<float>(streamed.begin(), streamed.begin() + kSliceSize));
}

TEST_P(LayerChainTest, PushesTheWeightsDoNotFitThrowInsteadOfReadingPastThem) {
  test::TempFolder folder;
  const std::string path = folder.file("chain.model");
  chainModel().write(path);
  Handle model(orvanCreateModel(path.c_str()));
  ASSERT_NE(model, nullptr);
  // 64 values exceed every shape below, so any throw comes from the layers and not from a short
  // buffer.
  const std::vector<float> values(64, 1.0f);
  for (const auto& shape :
       {std::vector<int>{1, 5, 2}, std::vector<int>{1, 4, 3}, std::vector<int>{1, 3, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    EXPECT_THROW(orvanAddTensor(model.get(), values.data(), 3, shape.data()), std::invalid_argument);
  }
}

TEST(LayerChainRecordsTest, ARecordCutShortFailsTheWholeLoad) {
  test::TempFolder folder;
  const std::string bytes = chainModel().bytes();
  // Every cut inside the layer records (the header is the model reader's).
  const std::string whole = folder.file("whole.model"), cut = folder.file("cut.model");
  test::writeBytes(whole, bytes);
  // The uncut file loads, so the failures below come from the cut alone.
  Handle model(orvanCreateModel(whole.c_str()));
  ASSERT_NE(model, nullptr);
  // Lengths step down by 7 from one byte short while above a quarter of the file. Every cut must
  // make the load return nullptr rather than a partial model.
  for (std::size_t length = bytes.size() - 1; length > bytes.size() / 4; length -= 7) {
    SCOPED_TRACE(length);
    test::writeBytes(cut, bytes.substr(0, length));
    EXPECT_EQ(orvanCreateModel(cut.c_str()), nullptr);
  }
}

}  // namespace
}  // namespace orvan
