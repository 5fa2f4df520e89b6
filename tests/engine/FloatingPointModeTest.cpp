// The audio entry points flush subnormal numbers to zero whatever mode the
// host's thread runs in, and hand the thread back in the mode it came with.
// A host thread with flush-to-zero and denormals-are-zero off streams loud
// noise, then a signal that decays through the subnormal range, then digital
// silence: no output sample may be subnormal, and the thread's MXCSR must be
// the same after every call as before it.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvanEngine.h"
#include "support/LayerKindModels.h"
#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"

namespace orvan::test {
namespace {

using layerKinds::Model;

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

// Runs body on a thread of its own with both modes off.
template <typename Body>
void onThreadWithoutFlushing(Body body) {
  std::thread thread([&] {
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
    body();
  });
  thread.join();
}

bool isSubnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

// Loud noise, then a decay from 1e-30 through the subnormal range to below
// the smallest subnormal, then zeros.
std::vector<float> loudThenDecayingThenSilent(int length, unsigned seed) {
  std::vector<float> x(static_cast<std::size_t>(length), 0.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
  const int loud = length / 4, decay = length / 2;
  for (int i = 0; i < loud; ++i) x[static_cast<std::size_t>(i)] = noise(rng);
  for (int i = loud; i < decay; ++i) {
    const double level = 1e-30 * std::pow(1e-17, static_cast<double>(i - loud) / (decay - loud));
    x[static_cast<std::size_t>(i)] = static_cast<float>(level * (i % 2 == 0 ? 1.0 : -1.0));
  }
  return x;
}

// The stream must really pass through subnormal values, or the test shows nothing.
bool hasSubnormals(const std::vector<float>& x) {
  for (float v : x)
    if (isSubnormal(v)) return true;
  return false;
}

// Streams input (mono, copied to every channel) through the processor in
// blocks of several sizes, checking the mode around every call and every
// sample that comes out.
void streamAndCheck(void* processor, int channels, const std::vector<float>& input) {
  const int length = static_cast<int>(input.size());
  std::vector<float> interleavedIn(static_cast<std::size_t>(length * channels));
  for (int i = 0; i < length; ++i)
    for (int c = 0; c < channels; ++c) interleavedIn[static_cast<std::size_t>(i * channels + c)] = input[i];
  std::vector<float> out(static_cast<std::size_t>(channels) * (length + 8192));
  const int blocks[] = {61, 256, 1, 700, 128};
  long subnormals = 0, checked = 0;
  int position = 0;
  for (int k = 0; position < length; ++k) {
    const int count = std::min(blocks[k % 5], length - position);
    const unsigned before = _mm_getcsr();
    orvanAddAudioInterleaved(processor,
                             interleavedIn.data() + static_cast<std::ptrdiff_t>(position) * channels, count);
    ASSERT_EQ(_mm_getcsr(), before) << "after adding block " << k;
    position += count;
    const int pending = orvanGetNumOfPendingSamples(processor);
    ASSERT_TRUE(orvanGetAudioInterleaved(processor, out.data(), pending));
    for (int i = 0; i < pending * channels; ++i) subnormals += isSubnormal(out[static_cast<std::size_t>(i)]);
    checked += pending;
  }
  EXPECT_GT(checked, length / 2);
  EXPECT_EQ(subnormals, 0);
}

TEST(FloatingPointModeTest, AddCallsFlushSubnormalsAndKeepTheCallersMode) {
  TempFolder folder;

  // An identity model, which hands its input straight back, and the layer
  // models alone and as a stem separator, in both modes.
  ModelFileWriter identity;
  identity.sampleRate(layerKinds::kSampleRate)
      .inputPacking(Packing::complex(layerKinds::kFftSize / 2 + 1))
      .skipSensitivity(1)
      .fftSize(layerKinds::kFftSize)
      .windowSize(layerKinds::kFftSize)
      .hopSize(layerKinds::kHopSize);
  identity.write(folder.file("identity.model"));
  const std::vector<std::vector<std::string>> processors = {
      {folder.file("identity.model")},
      {layerKinds::write(folder, Model::magnitude, true)},
      {layerKinds::write(folder, Model::strided, false), layerKinds::write(folder, Model::attentive, false),
       layerKinds::write(folder, Model::grouped, false)},
      {layerKinds::write(folder, Model::grouped, true), layerKinds::write(folder, Model::magnitude, true)}};

  for (const auto& paths : processors) {
    SCOPED_TRACE(paths.front() + " and " + std::to_string(paths.size() - 1) + " more");
    onThreadWithoutFlushing([&] {
      // Made here: with flush-to-zero on, the decay would stop at zero.
      const std::vector<float> input = loudThenDecayingThenSilent(48000, 3);
      ASSERT_TRUE(hasSubnormals(input));
      std::vector<const char*> raw;
      for (const std::string& path : paths) raw.push_back(path.c_str());
      for (int channels : {1, 2}) {
        void* processor = orvanCreateStemSeparator(static_cast<int>(raw.size()), raw.data(), channels,
                                                   layerKinds::kSampleRate);
        ASSERT_NE(processor, nullptr);
        streamAndCheck(processor, channels, input);
        orvanDeleteProcessor(processor);
      }
    });
  }
}

TEST(FloatingPointModeTest, TensorPushesFlushSubnormalsAndKeepTheCallersMode) {
  TempFolder folder;
  // The magnitude model scales by 0.9 (an affine norm): tiny normal values
  // come out subnormal unless flushed, subnormal ones are read as zero.
  const std::string path = layerKinds::write(folder, Model::magnitude, true);
  onThreadWithoutFlushing([&] {
    void* model = orvanCreateModel(path.c_str());
    ASSERT_NE(model, nullptr);
    const std::vector<int> dims = layerKinds::inputDims(Model::magnitude);
    std::vector<float> values(static_cast<std::size_t>(dims[1] * dims[2]));
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = std::ldexp(1.0f, -126 - static_cast<int>(i % 20));
    ASSERT_TRUE(hasSubnormals(values));
    std::vector<float> result(values.size());
    for (int push = 0; push < 3; ++push) {
      const unsigned before = _mm_getcsr();
      orvanAddTensor(model, values.data(), 3, dims.data());
      ASSERT_EQ(_mm_getcsr(), before);
      ASSERT_TRUE(orvanGetTensor(model, result.data()));
      for (float v : result) EXPECT_FALSE(isSubnormal(v)) << v;
    }
    // A push that throws (two columns for a norm of one) hands the mode back as well.
    const int wrong[3] = {1, dims[1], 2 * dims[2]};
    const std::vector<float> wide(2 * values.size(), 1e-30f);
    const unsigned before = _mm_getcsr();
    EXPECT_ANY_THROW(orvanAddTensor(model, wide.data(), 3, wrong));
    EXPECT_EQ(_mm_getcsr(), before);
    orvanDeleteModel(model);
  });
}

}  // namespace
}  // namespace orvan::test
