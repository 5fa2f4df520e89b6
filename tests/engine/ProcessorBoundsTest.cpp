// What a processor costs is known before any audio flows: each model's plan
// says what its layers do with a frame, and the processor's plan adds the
// STFT, the packing and the mix at the host's rate and channels. A processor
// that would cost more than ProcessorPlan::kMaxWorkPerSecond a second of
// audio, keep more than kMaxBytes, have more than kMaxLatencySeconds of
// latency or take more than a few seconds' worth to probe is refused, at
// creation or in setFormat.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvanEngine.h"
#include "OrvanProcessor.h"
#include "ProcessorPlan.h"
#include "support/DemoModels.h"
#include "support/EncoderDecoderModel.h"
#include "support/LayerRecords.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace orvan::test {
namespace {

struct ProcessorDeleter {
  void operator()(void* p) const { orvanDeleteProcessor(p); }
};
using Processor = std::unique_ptr<void, ProcessorDeleter>;
struct ModelDeleter {
  void operator()(void* m) const { orvanDeleteModel(m); }
};
using Model = std::unique_ptr<void, ModelDeleter>;

AudioFormat hostFormat(int channels, double rate) {
  AudioFormat format;
  format.createDefaultChannelMapping(channels);
  format.sampleRate = rate;
  return format;
}

const double kHostRates[] = {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0};

std::string writeTo(const TempFolder& folder, const std::string& name, const ModelFileWriter& w) {
  const std::string path = folder.file(name);
  w.write(path);
  return path;
}

// A convolution of weights of `shape`, all 0.001, without bias.
void addConv(ModelFileWriter& w, const std::string& name, const std::string& input,
             const std::vector<int>& shape, int strideT = 1, int offset = 0) {
  std::size_t n = 1;
  for (int d : shape) n *= static_cast<std::size_t>(d);
  test::addConv(w, name, input, shape, filled(n, 0.001f), {}, strideT, 1, offset);
}

// Four convolutions of `columns` columns, each holding back 127 frames.
void addOffsetChain(ModelFileWriter& w, int columns) {
  w.inputPacking(Packing::complex(1025)).skipSensitivity(1).fftSize(2048).windowSize(2048).hopSize(512);
  addConv(w, "c0", "input", {1, 1, 2, columns}, 1, 127);
  addConv(w, "c1", "c0", {1, 3, columns, columns}, 1, 127);
  addConv(w, "c2", "c1", {1, 3, columns, columns}, 1, 127);
  addConv(w, "c3", "c2", {1, 1, columns, 2}, 1, 127);
  w.output("c3");
}

// A second of audio through a processor in blocks of 512 samples.
void streamASecond(void* processor, int channels) {
  std::vector<float> block(static_cast<std::size_t>(channels) * 512), out;
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * std::sin(0.02f * static_cast<float>(i));
  for (int b = 0; b < 94; ++b) {
    orvanAddAudioInterleaved(processor, block.data(), 512);
    out.resize(static_cast<std::size_t>(orvanGetNumOfPendingSamples(processor)) * channels);
    orvanGetAudioInterleaved(processor, out.data(), orvanGetNumOfPendingSamples(processor));
  }
}

// The processor fuzz target's slow input: a SplitPacking model of 99 channels
// whose header asks for 16393 bins (split bin 16386) of an FFT of 16, with a
// hop of 4 and no layers. Each frame packs [1, 65551, 99] floats, 4000 times a
// second of audio.
TEST(ProcessorBoundsTest, TheFuzzTargetsSlowInputIsRefusedAtEveryRate) {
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
  const std::string path = writeTo(folder, "slow.model", w);
  for (double rate : kHostRates) {
    SCOPED_TRACE(rate);
    for (int channels : {1, 2}) EXPECT_EQ(orvanCreateProcessor(path.c_str(), channels, rate), nullptr);
  }
  // Its packing alone passes the bound at the lowest frame rate any host
  // rate gives it, so it is refused before the probe runs a frame of it.
  OrvanProcessor p;
  EXPECT_FALSE(p.loadModelFiles({File(path)}));
}

// Real models cost a small fraction of the bound: the demo's noise gate and
// the 12 M multiply-add encoder/decoder more than ten times below it at host
// rates up to 96 kHz, and more than eight times at 192 kHz (where the STFT
// and the mix work on four times the model's bins).
TEST(ProcessorBoundsTest, RealModelsStayFarBelowTheBound) {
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
      ASSERT_TRUE(p.setFormat(host, host));
      const double perSecond = p.getPlan().workPerSecond();
      EXPECT_GT(perSecond, 0.0);
      EXPECT_LT(perSecond, ProcessorPlan::kMaxWorkPerSecond / (rate <= 96000.0 ? 10 : 8));
      EXPECT_LT(p.getPlan().bytes(), ProcessorPlan::kMaxBytes / 64);
      RecordProperty(std::string(m.name) + " work/s at " + std::to_string(int(rate)), int(perSecond / 1000));
    }
  }
}

// Graphs a model file can describe that would make the audio path grow,
// stall or cost without bound: each is refused where it shows, or runs
// within the bounds at every host format it is given.
TEST(ProcessorBoundsTest, HostileGraphsAreRefusedOrStayWithinTheBounds) {
  TempFolder folder;
  enum Outcome {
    refusedAtLoad,        // not even a model handle
    refusedAsProcessor,   // a model handle, but no processor at any of the formats
    refusedAtTheseHosts,  // a processor at 48 kHz mono, not at the formats given
    withinTheBounds,      // a processor at every format given, within its plan's bounds
  };
  const struct Case {
    const char* what;
    std::function<void(ModelFileWriter&)> build;
    std::vector<int> channels;  // host channel counts at 48 kHz
    Outcome outcome;
  } cases[] = {
      {"two rates joined in a branch that feeds nothing",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(4)).skipSensitivity(1);
         w.beginLayer("sig", static_cast<int>(LayerType::sigmoid)).inputName("input");
         addConv(w, "half", "input", {1, 1, 1, 1}, 2);
         w.beginLayer("join", static_cast<int>(LayerType::concat)).inputNames({"input", "half"});
         w.output("sig");
       },
       {1},
       refusedAtLoad},
      {"two rates joined, feeding the output",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(4)).outputPacking(Packing::magnitude(4)).skipSensitivity(1);
         addConv(w, "half", "input", {1, 1, 1, 1}, 2);
         w.beginLayer("join", static_cast<int>(LayerType::arithmetic)).inputNames({"input", "half"}).int8(2);
         w.output("join");
       },
       {1},
       refusedAtLoad},
      // 8192 taps over a frame of 8192 rows: every bin but one is an edge bin.
      {"a kernel as wide as the frame",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(8192)).skipSensitivity(1);
         w.fftSize(16384).windowSize(16384).hopSize(4096);
         addConv(w, "wide", "input", {1, 8192, 1, 1});
         w.output("wide");
       },
       {1},
       refusedAsProcessor},
      // One packed bin, FFT 16384, window 2, hop 1: two transforms of 16384
      // points for every sample of every channel.
      {"a tiny window under a huge FFT, hop 1",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(1)).skipSensitivity(1).fftSize(16384).windowSize(2).hopSize(1);
       },
       {1, 2, 8},
       refusedAsProcessor},
      // Four convs offset by 127 frames each: 508 frames of latency, 5.4 s
      // at hops of 512. On a frame of 128 columns of 1025 rows a second of
      // audio fits the bound, but probing the thousand frames it takes for
      // every layer to deliver would cost more than two seconds' worth.
      {"a chain of offset convs on a heavy frame",
       [](ModelFileWriter& w) { addOffsetChain(w, 128); },
       {1},
       refusedAsProcessor},
      {"a chain of offset convs on a light frame",
       [](ModelFileWriter& w) { addOffsetChain(w, 2); },
       {1, 2},
       withinTheBounds},
      // Eight chains of 127 frames: more than ten seconds.
      {"a latency beyond ten seconds",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(1025))
             .skipSensitivity(1)
             .fftSize(2048)
             .windowSize(2048)
             .hopSize(512);
         std::string last = "input";
         for (int i = 0; i < 8; ++i) {
           addConv(w, "c" + std::to_string(i), last, {1, 1, 2, 2}, 1, 127);
           last = "c" + std::to_string(i);
         }
         w.output(last);
       },
       {1},
       refusedAsProcessor},
      // A 750 Hz model on a 48 kHz host: its FFT of 16384 scales to 2^20.
      {"a huge FFT scale",
       [](ModelFileWriter& w) {
         w.sampleRate(750.0)
             .inputPacking(Packing::complex(8193))
             .fftSize(16384)
             .windowSize(16384)
             .hopSize(4096);
       },
       {1, 2, 8},
       withinTheBounds},
      {"a huge FFT scale on 64 host channels",
       [](ModelFileWriter& w) {
         w.sampleRate(750.0)
             .inputPacking(Packing::complex(8193))
             .fftSize(16384)
             .windowSize(16384)
             .hopSize(4096);
       },
       {64},
       refusedAtTheseHosts},
      // A transposed conv with a time stride of 2: two spectra a frame.
      {"an output twice a frame",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(33)).skipSensitivity(1);
         addTransposedConv(w, "up", "input", {1, 1, 2, 2}, {1.0f, 0.0f, 0.0f, 1.0f}, 2, {}, 2);
         w.output("up");
       },
       {1},
       refusedAsProcessor},
      // A conv that passes on one slice in 127 ticks the 1000 layers below
      // it on the other 126, at 48000 frames a second.
      {"ticks down a long chain at hop 1",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::magnitude(1)).skipSensitivity(1).fftSize(4).windowSize(4).hopSize(1);
         addConv(w, "slow", "input", {1, 1, 1, 1}, 127);
         std::string last = "slow";
         for (int i = 0; i < 1000; ++i) {
           w.beginLayer("r" + std::to_string(i), static_cast<int>(LayerType::relu)).inputName(last);
           last = "r" + std::to_string(i);
         }
         w.output("input");
       },
       {1},
       refusedAsProcessor},
      {"a pass-through on 4096 host channels",
       [](ModelFileWriter& w) {
         w.inputPacking(Packing::complex(513)).fftSize(1024).windowSize(1024).hopSize(256);
       },
       {4096},
       refusedAtTheseHosts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelFileWriter w;
    w.sampleRate(48000.0).fftSize(64).windowSize(64).hopSize(32);
    c.build(w);
    const std::string path = writeTo(folder, "hostile.model", w);
    Model model(orvanCreateModel(path.c_str()));
    EXPECT_EQ(model == nullptr, c.outcome == refusedAtLoad);
    if (c.outcome == refusedAtTheseHosts) {
      Processor mono(orvanCreateProcessor(path.c_str(), 1, 48000.0));
      EXPECT_NE(mono, nullptr);
    }
    for (int channels : c.channels) {
      SCOPED_TRACE(::testing::Message() << channels << " channels");
      Processor processor(orvanCreateProcessor(path.c_str(), channels, 48000.0));
      ASSERT_EQ(processor != nullptr, c.outcome == withinTheBounds);
      if (!processor) continue;
      OrvanProcessor p;
      ASSERT_TRUE(p.loadModelFiles({File(path)}));
      ASSERT_TRUE(p.setFormat(hostFormat(channels, 48000.0), hostFormat(channels, 48000.0)));
      EXPECT_LE(p.getPlan().workPerSecond(), ProcessorPlan::kMaxWorkPerSecond);
      EXPECT_LE(p.getPlan().bytes(), ProcessorPlan::kMaxBytes);
      streamASecond(processor.get(), channels);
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
  addConv(w, "wide", "input", {1, 1, 2 * inputChannels, columns});
  w.output("wide");
  return writeTo(folder, name, w);
}

// The bound depends on the host format: doubling the rate doubles the bins
// that the STFT, the unpacking and the mix work on. A model that fits at
// 48 kHz but not at 96 kHz is refused by setFormat, and by a reload while
// such a format is set.
TEST(ProcessorBoundsTest, TheBoundIsCheckedForEachHostFormat) {
  TempFolder folder;
  // Per frame 3250 spectra of 33 bins at 48 kHz, of 65 at 96 kHz, 1500
  // frames a second.
  const std::string heavy = writeWideModel(folder, "heavy.model", 1, 33, 6500, 64, 32);
  const std::string light = writeWideModel(folder, "light.model", 1, 33, 2, 64, 32);
  OrvanProcessor p;
  ASSERT_TRUE(p.loadModelFiles({File(heavy)}));
  const double at48 = p.planFor(hostFormat(1, 48000.0))->workPerSecond();
  const double at96 = p.planFor(hostFormat(1, 96000.0))->workPerSecond();
  ASSERT_LT(at48, ProcessorPlan::kMaxWorkPerSecond);
  ASSERT_GT(at96, ProcessorPlan::kMaxWorkPerSecond);

  Processor at48k(orvanCreateProcessor(heavy.c_str(), 1, 48000.0));
  EXPECT_NE(at48k, nullptr);
  EXPECT_EQ(orvanCreateProcessor(heavy.c_str(), 1, 96000.0), nullptr);

  ASSERT_TRUE(p.setFormat(hostFormat(1, 48000.0), hostFormat(1, 48000.0)));
  const int latency = p.getLatency(1);
  EXPECT_FALSE(p.setFormat(hostFormat(1, 96000.0), hostFormat(1, 96000.0)));
  EXPECT_EQ(p.getLatency(1), latency);  // the 48 kHz blocking stands
  EXPECT_EQ(p.getPlan().workPerSecond(), at48);

  OrvanProcessor q;
  ASSERT_TRUE(q.loadModelFiles({File(light)}));
  ASSERT_TRUE(q.setFormat(hostFormat(1, 96000.0), hostFormat(1, 96000.0)));
  EXPECT_FALSE(q.loadModelFiles({File(heavy)}));
}

// A frame's output may unpack into at most NeuralModel::maxUnpackedValues
// values, or the frame step refuses it: the processor refuses the host rates
// whose bin count would take it there, even where the work per second fits.
TEST(ProcessorBoundsTest, AFramesUnpackedSpectraMustFitAtTheHostsBins) {
  TempFolder folder;
  // 8192 spectra per frame; FFT 16384 with a hop of 8192: 8193 bins at 48 kHz
  // (just over 2^26 values, under 6 frames a second), 4097 at 24 kHz.
  const std::string path = writeWideModel(folder, "wide.model", 2, 1, 16384, 16384, 8192);
  EXPECT_EQ(orvanCreateProcessor(path.c_str(), 1, 48000.0), nullptr);
  Processor at24(orvanCreateProcessor(path.c_str(), 1, 24000.0));
  EXPECT_NE(at24, nullptr);

  OrvanProcessor p;
  ASSERT_TRUE(p.loadModelFiles({File(path)}));
  EXPECT_LT(p.planFor(hostFormat(1, 48000.0))->workPerSecond(), ProcessorPlan::kMaxWorkPerSecond);
}

}  // namespace
}  // namespace orvan::test
