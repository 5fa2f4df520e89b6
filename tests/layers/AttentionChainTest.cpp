// A model file with two self-attention layers around a dense and an ELU
// layer, loaded and driven through the tensor-level C interface and checked
// against a reference computed slice by slice in double precision.
//
//   input [S, 4, 2] -> filtered (3 taps, lookahead 2) -> dense -> elu -> mixed (lookahead 1) -> output
//
// The two lookaheads add up: the model reports a latency of 3 frames, and the
// first three slices after loading or a reset yield nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ModelHandle.h"
#include "OrvanEngine.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ModelFileWriter;

constexpr int kF = 4, kC = 2, kTaps = 3;
constexpr int kFilteredLookahead = 2, kMixedLookahead = 1, kLatency = kFilteredLookahead + kMixedLookahead;

// [input column][output column]
const std::vector<float> kFilteredColumns = {0.75f, -0.5f, 0.25f, 1.0f};
const std::vector<float> kFilteredBias = {0.1f, 0.0f, -0.2f, 0.3f, 0.0f, 0.5f, -0.25f, 0.125f};
// [tap][column]; the last tap weighs the current slice.
const std::vector<float> kTapWeights = {0.25f, -0.125f, -0.5f, 0.5f, 1.0f, 0.75f};
// [output feature][input feature][column]
const std::vector<float> kDenseWeights = {0.5f,  -0.25f, 1.0f,  0.0f, -0.5f, 0.75f, 0.25f, 0.5f,    // out 0
                                          0.0f,  1.0f,   0.5f,  0.5f, 1.0f,  -1.0f, -0.5f, 0.25f,   // out 1
                                          -1.0f, 0.5f,   0.25f, 1.0f, 0.5f,  0.0f,  1.0f,  -0.75f,  // out 2
                                          0.75f, 0.25f,  -0.5f, 0.5f, 0.0f,  1.0f,  0.5f,  0.5f};   // out 3
const std::vector<float> kDenseBias = {0.1f, -0.2f, 0.3f, 0.0f, -0.1f, 0.2f, 0.0f, 0.4f};
const std::vector<float> kMixedColumns = {1.0f, 0.5f, -0.5f, 2.0f};
const std::vector<float> kMixedBias = {0.0f, 1.0f, 0.5f, -0.5f, 0.25f, 0.0f, -1.0f, 0.75f};

ModelFileWriter chainModel() {
  ModelFileWriter w;
  w.beginLayer("filtered", 19)
      .inputName("input")
      .tensor({kC, kC}, kFilteredColumns)
      .tensor({kF, kC}, kFilteredBias)
      .int8(kFilteredLookahead)
      .tensor({kTaps, kC}, kTapWeights);
  w.beginLayer("dense", 14)
      .inputName("filtered")
      .tensor({kF, kF, kC}, kDenseWeights)
      .tensor({kF, kC}, kDenseBias);
  w.beginLayer("elu", 5).inputName("dense");
  // No filter: a tensor record without dims.
  w.beginLayer("mixed", 19)
      .inputName("elu")
      .tensor({kC, kC}, kMixedColumns)
      .tensor({kF, kC}, kMixedBias)
      .int8(kMixedLookahead)
      .tensor({}, {});
  return w.output("mixed");
}

// One slice [features][columns], row-major, in double precision.
using Slice = std::vector<double>;

Slice mixColumns(const Slice& in, const std::vector<float>& columns, const std::vector<float>& bias) {
  Slice out(kF * kC);
  for (int i = 0; i < kF; ++i)
    for (int c = 0; c < kC; ++c) {
      double sum = bias[i * kC + c];
      for (int j = 0; j < kC; ++j) sum += in[i * kC + j] * columns[j * kC + c];
      out[i * kC + c] = sum;
    }
  return out;
}

// The chain's result for every slice of a stream, whether or not it leaves.
class ChainReference {
 public:
  Slice step(const Slice& in) {
    past.push_front(in);
    if (past.size() > kTaps) past.pop_back();
    Slice filtered(kF * kC, 0.0);
    for (int k = 0; k < kTaps; ++k) {
      const std::size_t back = kTaps - 1 - k;
      if (back >= past.size()) continue;
      for (int i = 0; i < kF * kC; ++i) filtered[i] += kTapWeights[k * kC + i % kC] * past[back][i];
    }
    const Slice first = mixColumns(filtered, kFilteredColumns, kFilteredBias);
    Slice dense(kF * kC);
    for (int i = 0; i < kF; ++i)
      for (int c = 0; c < kC; ++c) {
        double sum = 0.0;
        for (int j = 0; j < kF; ++j) sum += first[j * kC + c] * kDenseWeights[(i * kF + j) * kC + c];
        const double x = sum + kDenseBias[i * kC + c];
        dense[i * kC + c] = x > 0 ? x : std::expm1(x);
      }
    return mixColumns(dense, kMixedColumns, kMixedBias);
  }

 private:
  std::deque<Slice> past;  // newest first
};

// Slice s of the test stream: values of changing sign and loudness.
std::vector<float> inputSlice(int s) {
  std::vector<float> v(kF * kC);
  const float gain = s % 3 == 2 ? 0.1f : 1.0f + static_cast<float>(s);
  for (int i = 0; i < kF * kC; ++i) v[i] = gain * std::sin(1.3f * static_cast<float>(i + 5 * s) + 0.2f);
  return v;
}

using Handle = test::ModelHandle;

Handle loadChain(const test::TempFolder& folder) {
  const std::string path = folder.file("attention.model");
  chainModel().write(path);
  return Handle(orvanCreateModel(path.c_str()));
}

// Pushes slices [first, first + count) as one tensor; returns the result's
// values, none when nothing left the model.
std::vector<float> push(void* model, int first, int count) {
  const test::PushResult result = test::pushSlices(model, inputSlice, first, count, kF, kC);
  if (!result.dims.empty()) {
    EXPECT_EQ(result.dims[1], kF);
    EXPECT_EQ(result.dims[2], kC);
  }
  return result.values;
}

std::vector<double> expectedStream(int count) {
  ChainReference reference;
  std::vector<double> joined;
  for (int s = 0; s < count; ++s) {
    const std::vector<float> in = inputSlice(s);
    const Slice out = reference.step(Slice(in.begin(), in.end()));
    if (s >= kLatency) joined.insert(joined.end(), out.begin(), out.end());
  }
  return joined;
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 2e-5 * (1.0 + std::abs(expected[i]))) << "at index " << i;
}

class AttentionChainTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, AttentionChainTest, test::everyVariant(), test::variantTestName);

TEST_P(AttentionChainTest, LoadsReportsBothLookaheadsAsLatencyAndRuns) {
  test::TempFolder folder;
  Handle model = loadChain(folder);
  ASSERT_NE(model, nullptr);
  OrvanModelInfo info;
  orvanGetProcessorInfo(model.get(), &info);
  EXPECT_EQ(info.latencyInFrames, kLatency);

  constexpr int kSlices = 8;
  std::vector<float> streamed;
  for (int s = 0; s < kSlices; ++s) {
    SCOPED_TRACE(s);
    const std::vector<float> out = push(model.get(), s, 1);
    EXPECT_EQ(out.size(), s < kLatency ? 0u : static_cast<std::size_t>(kF * kC));
    streamed.insert(streamed.end(), out.begin(), out.end());
  }
  expectNear(streamed, expectedStream(kSlices));

  // After a reset the stream starts again; several slices in one push are
  // consecutive frames, so the results match those pushed one at a time.
  orvanResetModelState(model.get());
  EXPECT_EQ(push(model.get(), 0, kSlices), streamed);
  orvanResetModelState(model.get());
  EXPECT_TRUE(push(model.get(), 0, kLatency).empty());
  EXPECT_EQ(push(model.get(), kLatency, 1), std::vector<float>(streamed.begin(), streamed.begin() + kF * kC));
}

TEST_P(AttentionChainTest, PushesTheLayerCannotTakeThrowAndLeaveTheStreamIntact) {
  test::TempFolder folder;
  Handle model = loadChain(folder);
  ASSERT_NE(model, nullptr);
  push(model.get(), 0, 4);  // sizes the filter's history for [4, 2]
  const std::vector<float> values(64, 1.0f);
  for (const auto& shape :
       {std::vector<int>{1, 4, 3}, std::vector<int>{1, 5, 2}, std::vector<int>{1, 2, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    EXPECT_THROW(orvanAddTensor(model.get(), values.data(), 3, shape.data()), std::invalid_argument);
  }
  const std::vector<double> expected = expectedStream(5);
  expectNear(push(model.get(), 4, 1), std::vector<double>(expected.end() - kF * kC, expected.end()));
}

TEST(AttentionChainRecordsTest, AFileCutShortAnywhereFailsTheLoad) {
  test::TempFolder folder;
  const std::string bytes = chainModel().bytes();
  const std::string cut = folder.file("cut.model");
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    test::writeBytes(cut, bytes.substr(0, length));
    EXPECT_EQ(orvanCreateModel(cut.c_str()), nullptr);
  }
}

}  // namespace
}  // namespace orvan
