// Once a stream runs, the audio path takes nothing from the heap and faults
// in no page: after a processor has delivered its first output and seen its
// largest block size, the add, get, pending, reset and parameter calls make no
// allocator call on any thread (its workers included) and the process's
// minor-fault count stands still. Likewise the tensor calls once a push of
// the same shape has been made. Every layer kind and packing format, mask and
// direct mode, sensitivities in use, host rates of half, once and twice the
// model's, and block sizes from 1 to 4096 that change from call to call.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrvanEngine.h"
#include "support/AllocationCounter.h"
#include "support/LayerKindModels.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace orvan::test {
namespace {

using layerKinds::Model;

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// What the measured window saw.
struct Window {
  AllocationCounter counter;
  long faultsAtStart = minorFaults();
  // Reads every count before reporting (a failing expectation allocates), the
  // faults first (reading the counter may run code not yet paged in).
  void check() const {
    const long faults = minorFaults() - faultsAtStart;
    const std::int64_t allocations = counter.allocations(), releases = counter.releases();
    if (!AllocationCounter::isAvailable()) return;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(faults, 0);
  }
};

#define SKIP_WITHOUT_COUNTER()                                                                           \
  if (!AllocationCounter::isAvailable())                                                                 \
  GTEST_SKIP() << "this build interposes the allocator itself (sanitizer); the streams ran, the counts " \
                  "were not taken"

constexpr int kLargestBlock = 4096;

// A host's audio callback: adds a block (planar or interleaved) and reads
// back everything pending in up to three pieces, touching only storage it
// made up front.
class Host {
 public:
  Host(void* processor, int channels, unsigned seed)
      : processor(processor),
        channels(channels),
        rng(seed),
        input(static_cast<std::size_t>(channels), std::vector<float>(kLargestBlock)),
        output(static_cast<std::size_t>(channels), std::vector<float>(kCapacity)),
        interleavedIn(static_cast<std::size_t>(channels) * kLargestBlock),
        interleavedOut(static_cast<std::size_t>(channels) * kCapacity),
        inRows(static_cast<std::size_t>(channels)),
        outRows(static_cast<std::size_t>(channels)) {
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (auto& channel : input)
      for (float& x : channel) x = noise(rng);
    for (float& x : interleavedIn) x = noise(rng);
  }

  void call(int blockSize) {
    const bool interleaved = rng() % 2 == 0;
    if (interleaved) {
      orvanAddAudioInterleaved(processor, interleavedIn.data(), blockSize);
    } else {
      for (int c = 0; c < channels; ++c) inRows[c] = input[c].data();
      orvanAddAudio(processor, inRows.data(), blockSize);
    }
    int pending = orvanGetNumOfPendingSamples(processor);
    ASSERT_LE(pending, kCapacity);
    delivered = delivered || pending > 0;
    for (int piece = 0; piece < 3 && pending > 0; ++piece) {
      const int count = piece == 2 ? pending : static_cast<int>(rng() % (pending + 1));
      if (rng() % 2 == 0) {
        ASSERT_TRUE(orvanGetAudioInterleaved(processor, interleavedOut.data(), count));
      } else {
        for (int c = 0; c < channels; ++c) outRows[c] = output[c].data();
        ASSERT_TRUE(orvanGetAudio(processor, outRows.data(), count));
      }
      pending -= count;
    }
    ASSERT_EQ(orvanGetNumOfPendingSamples(processor), 0);
  }

  // A block size between 1 and the largest, small ones as likely as large.
  int randomBlockSize() {
    std::uniform_real_distribution<double> exponent(0.0, 12.0);
    return std::clamp(static_cast<int>(std::exp2(exponent(rng))), 1, kLargestBlock);
  }

  // Gains and sensitivities changed between calls, as another thread would.
  void turnKnobs(int numBuses) {
    std::uniform_real_distribution<float> sensitivity(-80.0f, 80.0f), gain(0.0f, 1.5f);
    for (int bus = 0; bus < numBuses; ++bus) {
      orvanSetParameterValue(processor, ORVAN_PARAM_BUS_SENSITIVITY + bus, sensitivity(rng));
      orvanSetParameterValue(processor, ORVAN_PARAM_BUS_GAIN + bus, gain(rng));
      orvanGetParameterValue(processor, ORVAN_PARAM_BUS_GAIN + bus);
    }
    orvanSetParameterValue(processor, ORVAN_PARAM_RESIDUAL_LEVEL, -6.0f);
    orvanGetParameterValue(processor, ORVAN_PARAM_SENSITIVITY);
  }

  bool delivered = false;

 private:
  static constexpr int kCapacity = 4 * kLargestBlock;
  void* processor;
  int channels;
  std::mt19937 rng;
  std::vector<std::vector<float>> input, output;
  std::vector<float> interleavedIn, interleavedOut;
  std::vector<const float*> inRows;
  std::vector<float*> outRows;
};

struct Scenario {
  const char* name;
  std::vector<Model> models;
  bool mask;
  double rateFactor;  // host rate over the models' rate
  int hostChannels;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SteadyStateTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(SteadyStateTest, AudioCallsNeitherAllocateNorFault) {
  const Scenario& s = GetParam();
  TempFolder folder;
  std::vector<std::string> paths;
  for (Model model : s.models) paths.push_back(layerKinds::write(folder, model, s.mask));
  std::vector<const char*> rawPaths;
  for (const std::string& path : paths) rawPaths.push_back(path.c_str());
  void* processor = orvanCreateStemSeparator(static_cast<int>(rawPaths.size()), rawPaths.data(),
                                             s.hostChannels, layerKinds::kSampleRate * s.rateFactor);
  ASSERT_NE(processor, nullptr);
  const int buses = orvanGetNumOfOutputBusses(processor);

  Host host(processor, s.hostChannels, 7);
  // Warm-up: the largest block first, then everything the window will do but
  // the reset: a host's first reset comes in a running stream, so the window
  // holds the stream's first reset and a later one.
  for (int round = 0; round < 2; ++round) {
    host.call(kLargestBlock);
    for (int i = 0; i < 24; ++i) host.call(host.randomBlockSize());
    host.turnKnobs(buses);
  }
  for (int i = 0; i < 8; ++i) host.call(host.randomBlockSize());
  ASSERT_TRUE(host.delivered);

  {
    const Window window;
    for (int i = 0; i < 40; ++i) {
      host.call(host.randomBlockSize());
      if (i % 8 == 3) host.turnKnobs(buses);
      if (i == 12 || i == 26) orvanResetProcessorState(processor);
    }
    window.check();
  }
  orvanDeleteProcessor(processor);
  SKIP_WITHOUT_COUNTER();
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindFormatModeAndRate, SteadyStateTest,
    ::testing::Values(
        Scenario{"strided_mask_x1_mono", {Model::strided}, true, 1.0, 1},
        Scenario{"strided_direct_x1_stereo", {Model::strided}, false, 1.0, 2},
        Scenario{"magnitude_mask_x1_8ch", {Model::magnitude}, true, 1.0, 8},
        Scenario{"attentive_direct_x2_stereo", {Model::attentive}, false, 2.0, 2},
        Scenario{"grouped_mask_half_stereo", {Model::grouped}, true, 0.5, 2},
        Scenario{"magnitude_direct_x1_mono", {Model::magnitude}, false, 1.0, 1},
        Scenario{"stem_mask_x1_stereo", {Model::strided, Model::attentive, Model::grouped}, true, 1.0, 2},
        Scenario{"stem_direct_x2_mono", {Model::grouped, Model::strided, Model::attentive}, false, 2.0, 1},
        Scenario{"stem_mask_half_mono", {Model::attentive, Model::grouped, Model::magnitude}, true, 0.5, 1}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// The largest blocking a processor takes: a 750 Hz model on a 48 kHz host,
// its FFT of 16384 scaled by 64 to 2^20 points (hops of 2^18 samples), in
// stereo and on eight channels. Its frames are far larger than a thread's
// sample-block cache holds by default; the processor's plan makes room for
// them. Streams run in blocks of 2^16 samples, with a reset in the window.
TEST(SteadyStateLargestBlockingTest, AudioCallsNeitherAllocateNorFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "seconds of transforms of 2^20 points under a sanitizer, for counts it cannot take";
#endif
  TempFolder folder;
  ModelFileWriter w;
  w.sampleRate(750.0).inputPacking(Packing::complex(8193)).fftSize(16384).windowSize(16384).hopSize(4096);
  const std::string path = folder.file("slow.model");
  w.write(path);
  constexpr int kBlock = 1 << 16;
  for (int channels : {2, 8}) {
    SCOPED_TRACE(channels);
    void* processor = orvanCreateProcessor(path.c_str(), channels, 48000.0);
    ASSERT_NE(processor, nullptr);
    orvanSetParameterValue(processor, ORVAN_PARAM_BUS_SENSITIVITY, 30.0f);
    std::vector<float> in(static_cast<std::size_t>(channels) * kBlock), out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(0.001f * static_cast<float>(i));
    // Each block brings a quarter of a hop; the output lags by four hops and
    // the window, about 32 blocks in all.
    const auto call = [&] {
      orvanAddAudioInterleaved(processor, in.data(), kBlock);
      const int pending = std::min(orvanGetNumOfPendingSamples(processor), kBlock);
      orvanGetAudioInterleaved(processor, out.data(), pending);
    };
    for (int i = 0; i < 56; ++i) call();
    ASSERT_GT(orvanGetNumOfPendingSamples(processor) + kBlock, 0);
    {
      const Window window;
      for (int i = 0; i < 24; ++i) {
        call();
        if (i == 4) orvanResetProcessorState(processor);
      }
      window.check();
    }
    orvanDeleteProcessor(processor);
  }
  SKIP_WITHOUT_COUNTER();
}

// The tensor-level interface: pushes of one slice and of several, the shape
// and value reads and the reset, on every model.
TEST(SteadyStateTensorTest, TensorCallsNeitherAllocateNorFault) {
  TempFolder folder;
  for (Model model : {Model::strided, Model::attentive, Model::grouped, Model::magnitude}) {
    const std::string path = layerKinds::write(folder, model, true);
    SCOPED_TRACE(path);
    void* handle = orvanCreateModel(path.c_str());
    ASSERT_NE(handle, nullptr);
    std::vector<int> oneSlice = layerKinds::inputDims(model);
    std::vector<int> threeSlices = oneSlice;
    threeSlices[0] = 3;
    std::vector<float> values(static_cast<std::size_t>(3 * oneSlice[1] * oneSlice[2]));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.01f * static_cast<float>(i % 97) - 0.4f;
    std::vector<float> result(4 * values.size());
    int shape[3] = {};

    auto push = [&](const std::vector<int>& dims) {
      orvanAddTensor(handle, values.data(), 3, dims.data());
      if (orvanGetResultTensorShape(handle, 3, shape)) {
        ASSERT_LE(static_cast<std::size_t>(shape[0]) * shape[1] * shape[2], result.size());
        orvanGetTensor(handle, result.data());
      }
    };
    for (int i = 0; i < 6; ++i) push(i % 3 == 2 ? threeSlices : oneSlice);
    orvanResetModelState(handle);
    for (int i = 0; i < 6; ++i) push(i % 3 == 2 ? threeSlices : oneSlice);

    {
      const Window window;
      for (int i = 0; i < 30; ++i) {
        push(i % 3 == 2 ? threeSlices : oneSlice);
        if (i == 15) orvanResetModelState(handle);
      }
      window.check();
    }
    orvanDeleteModel(handle);
  }
  SKIP_WITHOUT_COUNTER();
}

}  // namespace
}  // namespace orvan::test
