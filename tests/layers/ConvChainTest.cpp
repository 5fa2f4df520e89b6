// A model that halves the time and frequency resolution with a strided
// ConvLayer and restores both with a TransposedConvLayer, loaded and driven
// through the tensor-level C interface and checked against a reference
// computed in double precision:
//
//   input [S, 6, 2] -> down: conv 2x3, strides 2 and 2, offset 1 -> [1, 3, 3] every second slice
//                   -> up: transposed 3x4, strides 2 and 2, offset 1 -> [1, 6, 2] frames -> output
//
// The conv ticks on the slices without an output, and each tick releases the
// second frame that the transposed conv made from the slice before, so after
// the first few slices every pushed slice yields one frame.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ModelHandle.h"
#include "OrvanEngine.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ModelFileWriter;

constexpr int kF = 6, kC = 2;                    // input slices
constexpr int kDownT = 2, kDownF = 3, kMid = 3;  // down: weights [2, 3, 2, 3]
constexpr int kUpT = 3, kUpF = 4;                // up: weights [3, 4, 2, 3]

std::vector<float> values(int n, float scale, float phase) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<std::size_t>(i)] = scale * std::sin(1.3f * static_cast<float>(i) + phase);
  return v;
}

const std::vector<float> kDownWeights = values(kDownT * kDownF * kC * kMid, 0.5f, 0.1f);
const std::vector<float> kDownBias = {0.1f, -0.2f, 0.05f};
const std::vector<float> kUpWeights = values(kUpT * kUpF * kC * kMid, 0.4f, 0.7f);
const std::vector<float> kUpBias = {-0.15f, 0.25f};

ModelFileWriter convChainModel() {
  ModelFileWriter w;
  w.beginLayer("down", 2)
      .inputName("input")
      .tensor({kDownT, kDownF, kC, kMid}, kDownWeights)
      .tensor({kMid}, kDownBias)
      .int8(2)   // strideT
      .int8(2)   // strideF
      .int8(1)   // dilationT
      .int8(0)   // reserved
      .int8(1);  // offset
  w.beginLayer("up", 3)
      .inputName("down")
      .tensor({kUpT, kUpF, kC, kMid}, kUpWeights)
      .tensor({kC}, kUpBias)
      .int16(kC)  // output channels
      .int8(2)    // strideT
      .int8(2)    // strideF
      .int8(0)
      .int8(0)
      .int8(1);  // offset
  return w.output("up");
}

using Slice = std::vector<double>;  // [features][columns], row-major

// The conv's output m, made from input slice 1 + 2 m and the slice before it.
Slice downOutput(const std::vector<Slice>& x, int m) {
  const int n = 1 + 2 * m;
  Slice out(kF / 2 * kMid);
  for (int fo = 0; fo < kF / 2; ++fo)
    for (int o = 0; o < kMid; ++o) {
      double sum = kDownBias[o];
      for (int t = 0; t < kDownT; ++t) {
        const int slice = n - (kDownT - 1 - t);
        for (int k = 0; k < kDownF; ++k) {
          const int fi = 2 * fo + k;  // pad (3 - 2) / 2 = 0
          if (slice < 0 || fi >= kF) continue;
          for (int ci = 0; ci < kC; ++ci)
            sum += kDownWeights[((t * kDownF + k) * kC + ci) * kMid + o] * x[slice][fi * kC + ci];
        }
      }
      out[fo * kMid + o] = sum;
    }
  return out;
}

// The transposed conv's frame j: the overlap-add of the responses to y.
Slice upFrame(const std::vector<Slice>& y, int j) {
  Slice frame(kF * kC);
  for (int fo = 0; fo < kF; ++fo)
    for (int o = 0; o < kC; ++o) {
      double sum = kUpBias[o];
      for (int m = 0; m < static_cast<int>(y.size()); ++m) {
        const int t = j - 2 * m;
        if (t < 0 || t >= kUpT) continue;
        for (int fi = 0; fi < kF / 2; ++fi) {
          const int k = fo - (2 * fi - 1);  // pad (4 - 2) / 2 = 1
          if (k < 0 || k >= kUpF) continue;
          for (int ci = 0; ci < kMid; ++ci)
            sum += kUpWeights[((t * kUpF + k) * kC + o) * kMid + ci] * y[m][fi * kMid + ci];
        }
      }
      frame[fo * kC + o] = sum;
    }
  return frame;
}

std::vector<float> inputSlice(int s) {
  return values(kF * kC, 1.0f + 0.25f * static_cast<float>(s % 3), 0.9f * s);
}

using Handle = test::ModelHandle;

// Pushes slices [first, first + count) as one tensor; the frames that came out.
std::vector<float> push(void* model, int first, int count, int* frames) {
  const test::PushResult result = test::pushSlices(model, inputSlice, first, count, kF, kC);
  *frames = result.dims.empty() ? 0 : result.dims[0];
  if (!result.dims.empty()) {
    EXPECT_EQ(result.dims[1], kF);
    EXPECT_EQ(result.dims[2], kC);
  }
  return result.values;
}

Handle loadChain(const test::TempFolder& folder) {
  const std::string path = folder.file("conv-chain.model");
  convChainModel().write(path);
  return Handle(orvanCreateModel(path.c_str()));
}

class ConvChainTest : public test::VariantTest {};
INSTANTIATE_TEST_SUITE_P(Variants, ConvChainTest, test::everyVariant(), test::variantTestName);

TEST_P(ConvChainTest, StridedConvFeedsTransposedConvThroughTheModelInterface) {
  test::TempFolder folder;
  Handle model = loadChain(folder);
  ASSERT_NE(model, nullptr);
  OrvanModelInfo info;
  orvanGetProcessorInfo(model.get(), &info);
  // The conv's offset at rate 1 plus the transposed conv's at rate 2.
  EXPECT_EQ(info.latencyInFrames, 1 + 2 * 1);

  constexpr int kSlices = 10;
  std::vector<Slice> x, y;
  std::vector<float> streamed;
  std::vector<int> framesPerPush;
  for (int s = 0; s < kSlices; ++s) {
    const std::vector<float> slice = inputSlice(s);
    x.emplace_back(slice.begin(), slice.end());
    int frames = 0;
    const std::vector<float> out = push(model.get(), s, 1, &frames);
    framesPerPush.push_back(frames);
    streamed.insert(streamed.end(), out.begin(), out.end());
  }
  // Slices 1, 3, 5, ... reach the transposed conv; frame 0 is dropped, and
  // from slice 3 on every slice releases one frame.
  EXPECT_EQ(framesPerPush, (std::vector<int>{0, 1, 0, 1, 1, 1, 1, 1, 1, 1}));
  for (int m = 0; 1 + 2 * m < kSlices; ++m) y.push_back(downOutput(x, m));
  const int emitted = static_cast<int>(streamed.size()) / (kF * kC);
  ASSERT_EQ(emitted, kSlices - 2);
  for (int i = 0; i < emitted; ++i) {
    const Slice expected = upFrame(y, i + 1);
    for (int v = 0; v < kF * kC; ++v)
      EXPECT_NEAR(streamed[i * kF * kC + v], expected[v], 2e-5 * (1.0 + std::abs(expected[v])))
          << "frame " << i + 1 << " value " << v;
  }

  // After a reset the stream starts again; all slices in one push give the
  // same frames at once.
  orvanResetModelState(model.get());
  int frames = 0;
  EXPECT_EQ(push(model.get(), 0, kSlices, &frames), streamed);
  EXPECT_EQ(frames, emitted);
}

TEST_P(ConvChainTest, PushesThatDoNotFitThrowInsteadOfReadingPastTheWeights) {
  test::TempFolder folder;
  Handle model = loadChain(folder);
  ASSERT_NE(model, nullptr);
  const std::vector<float> data(64, 1.0f);
  const int wrongColumns[3] = {1, kF, 3};
  EXPECT_THROW(orvanAddTensor(model.get(), data.data(), 3, wrongColumns), std::invalid_argument);
  const int first[3] = {1, kF, kC}, otherFeatures[3] = {1, kF + 2, kC};
  orvanAddTensor(model.get(), data.data(), 3, first);
  EXPECT_THROW(orvanAddTensor(model.get(), data.data(), 3, otherFeatures), std::invalid_argument);
}

TEST(ConvChainRecordsTest, ARecordCutShortFailsTheWholeLoad) {
  test::TempFolder folder;
  const std::string bytes = convChainModel().bytes();
  const std::string cut = folder.file("cut.model");
  // Every cut inside the two layer records and the output record.
  const std::size_t header = ModelFileWriter().bytes().size() - std::string("input").size() - 4;
  for (std::size_t length = header; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    test::writeBytes(cut, bytes.substr(0, length));
    EXPECT_EQ(orvanCreateModel(cut.c_str()), nullptr);
  }
}

}  // namespace
}  // namespace orvan
