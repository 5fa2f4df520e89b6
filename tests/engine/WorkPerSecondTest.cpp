// What one second of host audio may cost is bounded at creation and in
// setFormat: the models' values per frame (packed input, layer results,
// unpacked spectra) times frames per second at the host rate.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvanEngine.h"
#include "OrvanProcessor.h"
#include "support/DemoModels.h"
#include "support/EncoderDecoderModel.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace orvan::test {
namespace {

struct ProcessorDeleter {
  void operator()(void* p) const { orvanDeleteProcessor(p); }
};
using Processor = std::unique_ptr<void, ProcessorDeleter>;

AudioFormat hostFormat(int channels, double rate) {
  AudioFormat format;
  format.createDefaultChannelMapping(channels);
  format.sampleRate = rate;
  return format;
}

const double kHostRates[] = {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0};

// The processor fuzz target's slow input: a SplitPacking model of 99 channels
// whose header asks for 16393 bins (split bin 16386) of an FFT of 16, with a
// hop of 4 and no layers. Each frame packs [1, 65551, 99] floats, 4000 times a
// second of audio: 2.6 * 10^10 values.
TEST(WorkPerSecondTest, TheFuzzTargetsSlowInputIsRefusedAtEveryRate) {
  TempFolder folder;
  ModelFileWriter w;
  w.version(0x1009)
      .sampleRate(16000.000005602837)
      .inputChannels(99)
      .inputPacking(Packing::split(16386, 7))
      .skipSensitivity(1)
      .outputChannels(2)
      .busNames({"Processed", "Residual"})
      .outputPacking(Packing::split(2, 7))
      .fftSize(16)
      .windowSize(16)
      .hopSize(4)
      .output("input");
  const std::string path = folder.file("slow.model");
  w.write(path);

  for (double rate : kHostRates) {
    SCOPED_TRACE(rate);
    for (int channels : {1, 2}) EXPECT_EQ(orvanCreateProcessor(path.c_str(), channels, rate), nullptr);
  }
  // Its packed frames alone are past the bound, so it is refused before the
  // probe runs a single frame of it.
  OrvanProcessor p;
  EXPECT_FALSE(p.loadModelFiles({File(path)}));
}

// Real models produce a small fraction of the bound at every common rate.
TEST(WorkPerSecondTest, RealModelsStayFarBelowTheBound) {
  TempFolder folder;
  const struct {
    const char* name;
    void (*write)(const std::string&);
    int channels;
  } models[] = {{"noise gate", writeNoiseGateModel, 1}, {"encoder/decoder", writeEncoderDecoderModel, 2}};
  for (const auto& m : models) {
    const std::string path = folder.file("m.model");
    m.write(path);
    OrvanProcessor p;
    ASSERT_TRUE(p.loadModelFiles({File(path)}));
    for (double rate : kHostRates) {
      SCOPED_TRACE(::testing::Message() << m.name << " at " << rate << " Hz");
      const AudioFormat host = hostFormat(m.channels, rate);
      const double perSecond = p.getValuesPerSecond(host);
      EXPECT_GT(perSecond, 0.0);
      EXPECT_LT(perSecond, OrvanProcessor::maxValuesPerSecond / 32);
      EXPECT_TRUE(p.setFormat(host, host));
      RecordProperty(std::string(m.name) + " values/s at " + std::to_string(int(rate)), int(perSecond));
    }
  }
}

// One 1 x 1 convolution from the columns of a frame (complex packing: two
// per input channel) to `columns` columns: columns / 2 spectra of the host's
// bins per frame.
std::string writeWideModel(const TempFolder& folder, const std::string& name, int inputChannels, int bins,
                           int columns, int fft, int hop) {
  ModelFileWriter w;
  w.sampleRate(48000.0).inputChannels(inputChannels).inputPacking(Packing::complex(bins)).skipSensitivity(1);
  w.fftSize(fft).windowSize(fft).hopSize(hop);
  w.beginLayer("wide", static_cast<int>(LayerType::conv))
      .inputName("input")
      .tensor({1, 1, 2 * inputChannels, columns},
              std::vector<float>(static_cast<std::size_t>(2 * inputChannels * columns), 0.001f))
      .tensor({}, {})
      .int8(1)
      .int8(1)
      .int8(1)
      .int8(0)
      .int8(0);
  w.output("wide");
  const std::string path = folder.file(name);
  w.write(path);
  return path;
}

// The bound depends on the host rate: doubling it doubles the bins that each
// frame's output unpacks into. A model that fits at 48 kHz but not at 96 kHz
// is refused by setFormat, and by a reload while a 96 kHz format is set.
TEST(WorkPerSecondTest, TheBoundIsCheckedForEachHostFormat) {
  TempFolder folder;
  // Per frame: 66 packed + 33 x 12000 conv values, 6000 spectra of 33 bins at
  // 48 kHz (1500 frames a second: 8.9 * 10^8 values), of 65 at 96 kHz
  // (1.18 * 10^9 values).
  const std::string heavy = writeWideModel(folder, "heavy.model", 1, 33, 12000, 64, 32);
  const std::string light = writeWideModel(folder, "light.model", 1, 33, 2, 64, 32);

  Processor at48(orvanCreateProcessor(heavy.c_str(), 1, 48000.0));
  EXPECT_NE(at48, nullptr);
  EXPECT_EQ(orvanCreateProcessor(heavy.c_str(), 1, 96000.0), nullptr);

  OrvanProcessor p;
  ASSERT_TRUE(p.loadModelFiles({File(heavy)}));
  ASSERT_TRUE(p.setFormat(hostFormat(1, 48000.0), hostFormat(1, 48000.0)));
  const int latency = p.getLatency(1);
  EXPECT_FALSE(p.setFormat(hostFormat(1, 96000.0), hostFormat(1, 96000.0)));
  EXPECT_EQ(p.getLatency(1), latency);  // the 48 kHz blocking stands

  OrvanProcessor q;
  ASSERT_TRUE(q.loadModelFiles({File(light)}));
  ASSERT_TRUE(q.setFormat(hostFormat(1, 96000.0), hostFormat(1, 96000.0)));
  EXPECT_FALSE(q.loadModelFiles({File(heavy)}));
}

// A frame's output may unpack into at most NeuralModel::maxUnpackedValues
// values, or the frame step refuses it: the processor refuses the host rates
// whose bin count would take it there, even where the work per second fits.
TEST(WorkPerSecondTest, AFramesUnpackedSpectraMustFitAtTheHostsBins) {
  TempFolder folder;
  // 8192 spectra per frame; FFT 16384 with a hop of 8192: 8193 bins at 48 kHz
  // (just over 2^26 values, under 6 frames a second), 4097 at 24 kHz.
  const std::string path = writeWideModel(folder, "wide.model", 2, 1, 16384, 16384, 8192);
  EXPECT_EQ(orvanCreateProcessor(path.c_str(), 1, 48000.0), nullptr);
  Processor at24(orvanCreateProcessor(path.c_str(), 1, 24000.0));
  EXPECT_NE(at24, nullptr);

  OrvanProcessor p;
  ASSERT_TRUE(p.loadModelFiles({File(path)}));
  EXPECT_LT(p.getValuesPerSecond(hostFormat(1, 48000.0)), OrvanProcessor::maxValuesPerSecond);
}

}  // namespace
}  // namespace orvan::test
