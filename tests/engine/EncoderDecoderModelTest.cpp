// The encoder/decoder model that the benchmarks time: it loads through both
// handle kinds, and its frames come out with the shape and the values a mask
// model gives.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "OrvanEngine.h"
#include "support/EncoderDecoderModel.h"
#include "support/TempFolder.h"

namespace orvan::test {
namespace {

using namespace encoderDecoder;

struct ModelDeleter {
  void operator()(void* m) const { orvanDeleteModel(m); }
};
struct ProcessorDeleter {
  void operator()(void* p) const { orvanDeleteProcessor(p); }
};

class EncoderDecoderModelTest : public ::testing::Test {
 protected:
  void SetUp() override { writeEncoderDecoderModel(path); }
  TempFolder folder;
  const std::string path = folder.file("encoderDecoder.model");
};

// A few frames of a changing spectrum through the tensor interface: every push
// gives one [1, 448, 4] frame of finite masks strictly inside (0, 1).
TEST_F(EncoderDecoderModelTest, EveryTensorPushGivesOneFrameOfMasks) {
  std::unique_ptr<void, ModelDeleter> model(orvanCreateModel(path.c_str()));
  ASSERT_NE(model, nullptr);
  OrvanModelInfo info;
  orvanGetProcessorInfo(model.get(), &info);
  EXPECT_EQ(info.fftSize, kFftSize);
  EXPECT_EQ(info.hopSize, kHopSize);
  EXPECT_EQ(info.numOfChannels, kChannels);
  EXPECT_EQ(info.latencyInFrames, 0);

  const int shape[3] = {1, kFeatures, kColumns};
  std::vector<float> frame(kFeatures * kColumns), result(frame.size());
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = 3.0f * std::sin(0.37f * static_cast<float>(i) + static_cast<float>(n));
    orvanAddTensor(model.get(), frame.data(), 3, shape);
    int dims[3] = {0, 0, 0};
    ASSERT_TRUE(orvanGetResultTensorShape(model.get(), 3, dims));
    EXPECT_EQ(std::vector<int>(dims, dims + 3), std::vector<int>(shape, shape + 3));
    ASSERT_TRUE(orvanGetTensor(model.get(), result.data()));
    for (float mask : result) {
      ASSERT_TRUE(std::isfinite(mask));
      ASSERT_GT(mask, 0.0f);
      ASSERT_LT(mask, 1.0f);
    }
  }
}

// A stereo processor at the model's rate takes it and turns a tone into
// finite audio; so does a stem separator of it and a copy of it.
TEST_F(EncoderDecoderModelTest, ProcessorsRunIt) {
  const std::string copy = folder.file("copy.model");
  writeEncoderDecoderModel(copy);
  const char* paths[] = {path.c_str(), copy.c_str()};
  std::unique_ptr<void, ProcessorDeleter> single(orvanCreateProcessor(path.c_str(), kChannels, kSampleRate));
  std::unique_ptr<void, ProcessorDeleter> stems(orvanCreateStemSeparator(2, paths, kChannels, kSampleRate));
  for (void* processor : {single.get(), stems.get()}) {
    ASSERT_NE(processor, nullptr);
    const int length = 4 * kFftSize;
    std::vector<std::vector<float>> audio(kChannels, std::vector<float>(length));
    for (int c = 0; c < kChannels; ++c)
      for (int i = 0; i < length; ++i) audio[c][i] = 0.5f * std::sin(0.05f * static_cast<float>(i * (c + 1)));
    const float* in[kChannels] = {audio[0].data(), audio[1].data()};
    orvanAddAudio(processor, in, length);
    const int pending = orvanGetNumOfPendingSamples(processor);
    ASSERT_GT(pending, 0);
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(pending));
    float* rows[kChannels] = {out[0].data(), out[1].data()};
    ASSERT_TRUE(orvanGetAudio(processor, rows, pending));
    for (const auto& channel : out)
      for (float x : channel) ASSERT_TRUE(std::isfinite(x));
  }
}

}  // namespace
}  // namespace orvan::test
