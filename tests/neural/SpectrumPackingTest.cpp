#include <gtest/gtest.h>

#include <complex>
#include <stdexcept>

#include "neural/NeuralModel.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/TestLayers.h"
#include "support/VariantTesting.h"

namespace orvan {
namespace {

using test::ModelFileWriter;
using test::Packing;
using cf = std::complex<float>;

ComplexSignal32 spectrumOf(const std::vector<std::vector<cf>>& channels) {
  ComplexSignal32 s(static_cast<int>(channels.size()), static_cast<int>(channels.front().size()));
  for (std::size_t c = 0; c < channels.size(); ++c)
    for (std::size_t b = 0; b < channels[c].size(); ++b) s.getWritableChannel(int(c))[b] = channels[c][b];
  return s;
}

std::vector<cf> bins(const ComplexSignal32& s, int channel) {
  return std::vector<cf>(s.getChannel(channel), s.getChannel(channel) + s.getNumSamples());
}

// rows[r][c] as a [1, rows, columns] tensor.
Tensor<float> rowsTensor(const std::vector<std::vector<float>>& rows) {
  Tensor<float> t({1, static_cast<int>(rows.size()), static_cast<int>(rows.front().size())});
  float* v = t.getWritableValues();
  for (const auto& row : rows)
    for (float x : row) *v++ = x;
  return t;
}

std::vector<std::vector<float>> rowsOf(const Tensor<float>& t) {
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(t.shape[1]));
  for (int r = 0; r < t.shape[1]; ++r)
    rows[std::size_t(r)].assign(t.getValues() + r * t.shape[2], t.getValues() + (r + 1) * t.shape[2]);
  return rows;
}

class SpectrumPackingTest : public test::VariantTest {
 protected:
  // Loads writer's model and taps its input layer, so that the packed tensor
  // of each frame can be read back from `packed`.
  NeuralModel<float>& load(const ModelFileWriter& writer) {
    test::writeBytes(folder.file("m"), writer.bytes());
    EXPECT_TRUE(model.loadModel(test::openForReading(folder.file("m"))));
    model.inputLayer()->consumers.push_front(&packed);
    return model;
  }
  Tensor<float> lastPacked() { return packed.drainJoined(); }

  test::TempFolder folder;
  test::TestLayerKinds kinds;
  OutputLayer<float> packed;  // declared before the model that points at it
  NeuralModel<float> model;
};

INSTANTIATE_TEST_SUITE_P(Variants, SpectrumPackingTest, test::everyVariant(), test::variantTestName);

TEST_P(SpectrumPackingTest, SplitPackingRoundTrip) {
  load(ModelFileWriter().inputPacking(Packing::split(2, 2)));
  ASSERT_EQ(model.header().numOfFeatures, 10);
  const auto out = model.process(spectrumOf({{{1, -2}, {-3, 4}, {3, 4}, {0, 0}}}));
  EXPECT_EQ(rowsOf(lastPacked()),
            (std::vector<std::vector<float>>{{1}, {0}, {0}, {2}, {0}, {4}, {3}, {0}, {5}, {0}}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(bins(out[0], 0), (std::vector<cf>{{1, -2}, {-3, 4}, {5, 0}, {0, 0}}));
}

TEST_P(SpectrumPackingTest, ComplexPackingPutsPartsSideBySide) {
  load(ModelFileWriter().inputChannels(2).inputPacking(Packing::complex(2)));
  const auto out = model.process(spectrumOf({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}));
  EXPECT_EQ(rowsOf(lastPacked()), (std::vector<std::vector<float>>{{1, 2, 5, 6}, {3, 4, 7, 8}}));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].getNumChannels(), 2);
  EXPECT_EQ(bins(out[0], 1), (std::vector<cf>{{5, 6}, {7, 8}}));
}

TEST_P(SpectrumPackingTest, GroupedPackingAveragesGroups) {
  load(ModelFileWriter().inputPacking(Packing::grouped(1, 4, 2)));
  ASSERT_EQ(model.header().numOfFeatures, 3);
  model.process(spectrumOf({{{1, 10}, {2, 20}, {4, 40}, {8, 80}, {16, 160}}}));
  EXPECT_EQ(rowsOf(lastPacked()), (std::vector<std::vector<float>>{{1, 10}, {3, 30}, {12, 120}}));

  // A spectrum that ends inside a group: the group keeps the bins it has.
  model.process(spectrumOf({{{1, 10}, {2, 20}, {4, 40}, {8, 80}}}));
  EXPECT_EQ(rowsOf(lastPacked()), (std::vector<std::vector<float>>{{1, 10}, {3, 30}, {4, 40}}));
}

TEST_P(SpectrumPackingTest, GroupedUnpackingInterpolatesTowardTheNextGroup) {
  load(ModelFileWriter().inputPacking(Packing::grouped(1, 4, 2)));
  model.setMaskExtrapolationEnabled(false);
  const auto out = model.tensorToSignals(rowsTensor({{1, -1}, {2, -2}, {6, -6}}), 6);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(bins(out[0], 0), (std::vector<cf>{{1, -1}, {2, -2}, {4, -4}, {6, -6}, {3, -3}, {0, 0}}));
}

TEST_P(SpectrumPackingTest, MaskExtrapolationAboveTheModelledBins) {
  load(ModelFileWriter().inputPacking(Packing::magnitude(2)));
  const float m = 0.98f * (0.02f * 0.5f) + 1.0f * 0.02f;
  const auto on = model.tensorToSignals(rowsTensor({{0.5f}, {1.0f}}), 4);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(bins(on[0], 0)[1], cf(1.0f, 0.0f));
  EXPECT_FLOAT_EQ(on[0].getChannel(0)[2].real(), 0.0298f);
  EXPECT_EQ(on[0].getChannel(0)[2], cf(m, 0.0f));
  EXPECT_EQ(on[0].getChannel(0)[3], cf(m * 0.98f + m * 0.02f, 0.0f));

  model.setMaskExtrapolationEnabled(false);
  const auto off = model.tensorToSignals(rowsTensor({{0.5f}, {1.0f}}), 4);
  EXPECT_EQ(bins(off[0], 0), (std::vector<cf>{{0.5f, 0}, {1, 0}, {0, 0}, {0, 0}}));
}

TEST_P(SpectrumPackingTest, ShortSpectraPadWithZeroRows) {
  load(ModelFileWriter().inputPacking(Packing::split(1, 3)));
  model.process(spectrumOf({{{-1, 2}, {3, 4}}}));
  EXPECT_EQ(rowsOf(lastPacked()), (std::vector<std::vector<float>>{{0}, {2}, {1}, {0}, {5}, {0}, {0}}));
}

// Rows a slice does not have read as 0, never as the next slice's rows.
TEST_P(SpectrumPackingTest, UnpackingStaysInsideEachSlice) {
  load(ModelFileWriter().inputPacking(Packing::magnitude(4)));
  model.setMaskExtrapolationEnabled(false);
  Tensor<float> twoShortSlices({2, 2, 1});
  for (int i = 0; i < 4; ++i) twoShortSlices.getWritableValues()[i] = float(i + 1);
  const auto out = model.tensorToSignals(twoShortSlices, 4);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(bins(out[0], 0), (std::vector<cf>{{1, 0}, {2, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(bins(out[1], 0), (std::vector<cf>{{3, 0}, {4, 0}, {0, 0}, {0, 0}}));

  // Split output rules ask four rows per bin of the input side's split: more
  // than a grouped input tensor has.
  NeuralModel<float> mixed;
  test::writeBytes(
      folder.file("g"),
      ModelFileWriter().inputPacking(Packing::grouped(2, 4, 2)).outputPacking(Packing::split(2, 4)).bytes());
  ASSERT_TRUE(mixed.loadModel(test::openForReading(folder.file("g"))));
  const auto split = mixed.tensorToSignals(rowsTensor({{1}, {2}, {3}, {4}}), 6);
  EXPECT_EQ(bins(split[0], 0)[0], cf(1 - 3, 2 - 4));
  EXPECT_EQ(bins(split[0], 0)[1], cf(0, 0));
}

TEST_P(SpectrumPackingTest, WhatReachesTheOutputBecomesOneSpectrumPerSlice) {
  ModelFileWriter w;
  addLookahead(w, "none", "input", 1.0f, 4);  // nothing on the first frame
  addScaleLayer(w, "twice", "input", 2.0f, 2);
  load(w.output("none"));
  EXPECT_TRUE(model.process(spectrumOf({{{1, 0}, {2, 0}, {3, 0}, {4, 0}}})).empty());

  NeuralModel<float> twice;
  test::writeBytes(folder.file("t"), w.output("twice").bytes());
  ASSERT_TRUE(twice.loadModel(test::openForReading(folder.file("t"))));
  const auto out = twice.process(spectrumOf({{{1, 0}, {2, 0}, {3, 0}, {4, 0}}}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(bins(out[1], 0), (std::vector<cf>{{2, 0}, {4, 0}, {6, 0}, {8, 0}}));
  EXPECT_TRUE(twice.outputLayer()->outputTensors.empty());
}

TEST_P(SpectrumPackingTest, FormatsAndSpectraItCannotTake) {
  load(ModelFileWriter().inputChannels(2).inputPacking(Packing::splitHistory(1, 3, 1)));
  try {
    model.process(spectrumOf({{{1, 0}}, {{1, 0}}}));
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown packing format");
  }
  EXPECT_TRUE(lastPacked().shape.empty());  // nothing was pushed
  EXPECT_THROW(model.tensorToSignals(rowsTensor({{1}}), 4), std::runtime_error);

  EXPECT_THROW(model.process(spectrumOf({{{1, 0}, {2, 0}}})), std::invalid_argument);  // one channel of two
  EXPECT_THROW(model.tensorToSignals(Tensor<float>({4, 1}), 4), std::invalid_argument);
  EXPECT_TRUE(model.tensorToSignals(Tensor<float>({0, 4, 1}), 4).empty());
}

// Each column of a slice becomes a spectrum of the input's bins, however few
// rows the slice has: one row of 16384 columns would unpack into 1 GiB here.
TEST_P(SpectrumPackingTest, UnpackingIsBoundedByTheSpectraItMakes) {
  load(ModelFileWriter().inputPacking(Packing::magnitude(4)));
  Tensor<float> wide({1, 1, 16384});
  wide.setToZero();
  EXPECT_THROW(model.tensorToSignals(wide, 8193), std::invalid_argument);
  EXPECT_EQ(model.tensorToSignals(wide, 16).front().getNumChannels(), 16384);
}

// sum(a, b) with b looking one frame ahead: a's queue holds one slice
// between frames, so each output adds a's older frame to ten times b's newer
// one, from the second frame on.
TEST_P(SpectrumPackingTest, AfterAResetTheNextFrameIsLikeTheFirst) {
  ModelFileWriter w;
  w.inputPacking(Packing::magnitude(1));
  addScaleLayer(w, "a", "input", 1.0f, 1);
  addLookahead(w, "b", "input", 10.0f);
  addSumLayer(w, "sum", {"a", "b"});
  load(w.output("sum"));
  auto frame = [&](float x) {
    const std::vector<ComplexSignal32> out = model.process(spectrumOf({{{x, 0}}}));
    return out.empty() ? -1.0f : out.at(0).getChannel(0)[0].real();
  };
  EXPECT_EQ(frame(1), -1.0f);
  EXPECT_EQ(frame(2), 21.0f);  // a's slice from frame 1 with b's of frame 2
  EXPECT_EQ(frame(3), 32.0f);
  model.resetState();
  EXPECT_EQ(model.history().front().getChannel(0)[0], cf());
  EXPECT_EQ(frame(3), -1.0f);
  EXPECT_EQ(frame(4), 43.0f);
}

}  // namespace
}  // namespace orvan
