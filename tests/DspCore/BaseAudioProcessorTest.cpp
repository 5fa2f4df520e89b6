#include <gtest/gtest.h>

#include "DspCore/BaseAudioProcessor.h"

namespace orvan {
namespace {

// Overrides nothing but process, so everything else is the base's.
class PassThrough : public BaseAudioProcessor {
 public:
  Signal32 process(const Signal32& input) override { return input; }
};

AudioFormat format(int channels, double rate) {
  AudioFormat f;
  f.createDefaultChannelMapping(channels);
  f.sampleRate = rate;
  return f;
}

TEST(BaseAudioProcessorTest, BaseDefaults) {
  PassThrough processor;
  EXPECT_EQ(processor.getInputFormat(), AudioFormat());
  EXPECT_EQ(processor.getOutputFormat(), AudioFormat());
  for (int blockSize : {-1, 0, 1, 512, 1 << 20}) EXPECT_EQ(processor.getLatency(blockSize), 0) << blockSize;

  ASSERT_TRUE(processor.setFormat(format(2, 48000), format(1, 48000)));
  processor.reset();  // the base holds no streaming state to drop
  EXPECT_EQ(processor.getInputFormat(), format(2, 48000));
  EXPECT_EQ(processor.getOutputFormat(), format(1, 48000));
}

TEST(BaseAudioProcessorTest, SetFormatStoresBothFormatsUnlessBothAreEqual) {
  PassThrough processor;
  BaseAudioProcessor& base = processor;
  ASSERT_TRUE(base.setFormat(format(2, 44100), format(6, 44100)));
  const auto storedInput = processor.getInputFormat().speakerDescriptions[0];
  const auto storedOutput = processor.getOutputFormat().speakerDescriptions[0];

  // Equal formats (new description objects) keep the stored objects.
  EXPECT_TRUE(base.setFormat(format(2, 44100), format(6, 44100)));
  EXPECT_EQ(processor.getInputFormat().speakerDescriptions[0], storedInput);
  EXPECT_EQ(processor.getOutputFormat().speakerDescriptions[0], storedOutput);

  // One format differs: both are stored, the equal input included.
  const AudioFormat input = format(2, 44100);
  EXPECT_TRUE(base.setFormat(input, format(6, 48000)));
  EXPECT_EQ(processor.getInputFormat().speakerDescriptions[0], input.speakerDescriptions[0]);
  EXPECT_EQ(processor.getOutputFormat().sampleRate, 48000.0);
}

}  // namespace
}  // namespace orvan
