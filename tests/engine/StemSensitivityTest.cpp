// A stem separator shapes each bus frame by its sensitivity on the thread that
// ran the bus's model, ahead of the mix. The mix must still use the
// sensitivity it reads when it mixes the frame: a frame that waits for a later
// model (one with more latency) and meets a new sensitivity is shaped anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "OrvanProcessor.h"
#include "ProcessorFixtures.h"
#include "neural/LayerRegistry.h"
#include "support/TestLayers.h"

namespace orvan::test {
namespace {

using Complex = std::complex<float>;

// Holds each frame back by one: the first push passes nothing on.
class DelayLayer : public BaseLayer<float> {
 public:
  DelayLayer(const LayerMap& layers, const std::shared_ptr<InputStream>& stream, int, LayerType type)
      : BaseLayer<float>(layers, stream, type) {}
  bool push(const Tensor<float>& tensor, BaseLayer<float>*) override {
    const Tensor<float> previous = held;
    held = tensor;
    return previous.getElementCount() > 0 && pushToConsumers(previous);
  }
  void reset() override { held = Tensor<float>(); }
  SliceFlow boundFlow(const SliceFlow& input) const override { return heldBack(input, 1.0); }

 private:
  Tensor<float> held;
};

struct DelayKind : LayerKindOverride<DelayLayer> {
  static constexpr LayerType code = LayerType::softplus;
  DelayKind() : LayerKindOverride(code) {}
};

// A mask-mode pass-through model of StftModel's defaults whose output comes
// one frame late.
std::string writeDelayedModel(const TempFolder& folder) {
  ModelFileWriter w;
  w.sampleRate(48000.0)
      .inputPacking(Packing::complex(33))
      .skipSensitivity(0)
      .busNames({"Late", "Residual"})
      .fftSize(64)
      .windowSize(64)
      .hopSize(32);
  w.beginLayer("late", static_cast<int>(DelayKind::code)).inputName("input");
  w.output("late").write(folder.file("late"));
  return folder.file("late");
}

std::unique_ptr<OrvanProcessor> loaded(const std::vector<std::string>& paths) {
  auto processor = std::make_unique<OrvanProcessor>();
  std::vector<File> files(paths.begin(), paths.end());
  EXPECT_TRUE(processor->loadModelFiles(files));
  AudioFormat mono;
  mono.createDefaultChannelMapping(1);
  mono.sampleRate = 48000.0;
  EXPECT_TRUE(processor->setFormat(mono, mono));
  return processor;
}

ComplexSignal32 randomSpectrum(unsigned seed) {
  ComplexSignal32 s(1, 33);
  unsigned state = seed * 2654435761u + 1u;
  Complex* bins = s.getWritableChannel(0);
  for (int b = 0; b < 33; ++b) {
    state = state * 1664525u + 1013904223u;
    const float re = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    state = state * 1664525u + 1013904223u;
    const float im = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    bins[b] = Complex(1.6f * re, 1.6f * im);
  }
  return s;
}

bool sameBits(const ComplexSignal32& a, const ComplexSignal32& b) {
  return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples() &&
         std::memcmp(a.getChannel(0), b.getChannel(0), sizeof(Complex) * a.getNumSamples()) == 0;
}

TEST(StemSensitivityTest, AFrameMixedAfterASensitivityChangeUsesTheNewValue) {
  constexpr int kFrames = 6, kChange = 1;
  constexpr float kBefore[] = {60.0f, -30.0f, 20.0f}, kAfter[] = {-40.0f, 75.0f, 0.0f};
  TempFolder folder;
  TestLayerKinds kinds;
  DelayKind delay;
  StftModel first, second;
  first.direct = second.direct = false;
  first.scale = 0.75f;
  second.scale = 1.25f;
  const std::string firstPath = writeStftModel(folder, "first", first);
  // With the late second model, the first model's first frame waits a frame
  // for its partner: it is shaped before the change and mixed after it.
  for (const std::string& secondPath :
       {writeStftModel(folder, "second", second), writeDelayedModel(folder)}) {
    SCOPED_TRACE(secondPath);
    // changing: the sensitivities move from kBefore to kAfter before frame
    // kChange; settled: kAfter throughout. Every frame mixed from then on
    // mixes the same in both.
    auto changing = loaded({firstPath, secondPath}), settled = loaded({firstPath, secondPath});
    for (int bus = 0; bus < 3; ++bus) {
      changing->setSensitivity(bus, kBefore[bus]);
      settled->setSensitivity(bus, kAfter[bus]);
    }
    int compared = 0;
    for (int k = 0; k < kFrames; ++k) {
      if (k == kChange)
        for (int bus = 0; bus < 3; ++bus) changing->setSensitivity(bus, kAfter[bus]);
      const ComplexSignal32 frame = randomSpectrum(static_cast<unsigned>(k));
      const std::list<ComplexSignal32> got = changing->process(frame);
      const std::list<ComplexSignal32> want = settled->process(frame);
      ASSERT_EQ(got.size(), want.size()) << "frame " << k;
      if (k < kChange) continue;
      for (auto g = got.begin(), w = want.begin(); g != got.end(); ++g, ++w) {
        EXPECT_TRUE(sameBits(*g, *w)) << "frame " << k;
        ++compared;
      }
    }
    EXPECT_EQ(compared, kFrames - kChange);
  }
}

}  // namespace
}  // namespace orvan::test
