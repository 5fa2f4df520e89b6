// Fuzzes the processor path: the bytes become a model file on disk that
// OrvanProcessor::loadModelFiles loads (sometimes twice, as a stem separator
// with two models); a processor that loads is set to a couple of host formats
// and processes blocks of audio at each.
//
// The contract under test: a file the processor cannot run fails to load or
// its format is refused; once running, nothing escapes process (the creation
// probe has refused every model whose frame step could throw; only an
// allocation may fail), nothing reads or writes out of bounds, hangs or leaks.
// And what was admitted keeps to what its plans declared: every layer of
// every model passes on no more and no fewer slices than its plan allows, of
// no larger dims (PlanWatch, checked at the end of every frame), and the
// heap the stream holds on to grows by no more than the processor's plan
// keeps. A departure aborts, so the fuzzer hunts for holes in the plans.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DspCore/BlockRecycler.h"
#include "FuzzKnobs.h"
#include "OrvanProcessor.h"
#include "neural/PlanWatch.h"
#include "support/TempFolder.h"

namespace {

using orvan::AudioFormat;
using orvan::File;
using orvan::OrvanProcessor;
using orvan::Signal32;
using orvan::fuzz::Knobs;

template <typename F>
void expectContract(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
  }
}

AudioFormat hostFormat(int channels, double rate) {
  AudioFormat format;
  format.createDefaultChannelMapping(channels);
  format.sampleRate = rate;
  return format;
}

// How the processor scales the model's blocking to the host rate.
double blockingScale(const orvan::NeuralModel<float>& model, double hostRate) {
  const double exponent = std::ceil(std::log2(hostRate / model.header().sampleRate));
  return std::pow(2.0, std::clamp(exponent, -64.0, 64.0));
}

[[noreturn]] void departed(const std::string& what) {
  std::fprintf(stderr, "departure from the plan: %s\n", what.c_str());
  std::abort();
}

// The heap the stream holds on to beyond what it held when it began: besides
// the processor's planned frames and queues, only the host's blocks, the
// input waiting for a whole window and the output of a block; blocks cached
// for reuse are given back first.
class HeapWatch {
 public:
  HeapWatch() : start(held()) {}
  void check(const OrvanProcessor& processor, int channels, int largestBlock) const {
    orvan::BlockRecycler::trimThisThread();
    const double grown = static_cast<double>(held()) - static_cast<double>(start);
    const double host = 16.0 * channels * largestBlock;  // a block in, its output and their queues
    const double allowed = 2.0 * static_cast<double>(processor.getPlan().bytes()) + host + (8 << 20);
    if (grown > allowed)
      departed("the stream holds " + std::to_string(grown) + " bytes more, its plan keeps " +
               std::to_string(processor.getPlan().bytes()));
  }

 private:
  static std::size_t held() { return __sanitizer_get_current_allocated_bytes(); }
  const std::size_t start;
};

void runAt(OrvanProcessor& processor, Knobs& knobs) {
  const orvan::NeuralModel<float>& model = processor.getNeuralModels().front();
  const double rates[] = {
      model.header().sampleRate, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 11025.0};
  const double rate = rates[knobs.below(8)];
  const int channels = knobs.between(1, 3);
  // Every frame costs two transforms of the scaled FFT: above 2^16 points a
  // handful of frames outlasts the timeout under the sanitizers, and shows
  // nothing smaller transforms do not.
  const double scale = blockingScale(model, rate);
  if (scale * model.header().fftSize > 65536.0) return;
  if (!processor.setFormat(hostFormat(channels, rate), hostFormat(channels, rate))) return;

  for (int bus = 0; bus < OrvanProcessor::maxNumOfBusses; ++bus) {
    if (knobs.below(4) == 0) processor.setSensitivity(bus, static_cast<float>(knobs.between(-100, 100)));
    if (knobs.below(4) == 0) processor.setGain(bus, static_cast<float>(knobs.below(4)));
  }
  processor.setMaskExtrapolationEnabled(knobs.below(4) != 0);
  processor.getLatency(knobs.between(1, 512));

  std::vector<std::unique_ptr<orvan::PlanWatch>> watches;
  for (orvan::NeuralModel<float>& model : processor.getNeuralModels())
    watches.push_back(std::make_unique<orvan::PlanWatch>(model));
  const HeapWatch heap;
  int largestBlock = 0;

  // Enough audio for a few frames (one per hop once the first is full), but
  // never more than a short clip.
  const double window = scale * model.header().windowSize;
  const double hop = scale * model.header().hopSize;
  int budget = static_cast<int>(std::min(knobs.between(2, 10) * hop + knobs.below(64), double{1 << 15}));
  int n = 0;
  while (budget > 0) {
    const int length = std::min(budget, knobs.flag() ? knobs.between(1, 700) : static_cast<int>(window));
    Signal32 block(channels, length);
    for (int c = 0; c < channels; ++c) {
      float* x = block.getWritableChannel(c);
      for (int i = 0; i < length; ++i, ++n) x[i] = 0.5f * std::sin(0.01f * static_cast<float>(n * (c + 1)));
    }
    if (knobs.below(32) == 0) block.getWritableChannel(0)[0] = std::numeric_limits<float>::quiet_NaN();
    expectContract([&] { processor.process(block); });
    largestBlock = std::max(largestBlock, length);
    budget -= length;
    for (const auto& watch : watches) {
      if (!watch->departure().empty()) departed(watch->departure());
    }
  }
  heap.check(processor, channels, largestBlock);
  if (knobs.flag()) processor.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvan::test::TempFolder folder;
  const std::string path = folder.file("fuzz.model");
  orvan::test::writeBytes(path, std::string(reinterpret_cast<const char*>(data), size));

  Knobs knobs(data, size);
  std::vector<File> files{File(path)};
  if (knobs.below(8) == 0) files.emplace_back(path);  // two models side by side
  OrvanProcessor processor;
  if (!processor.loadModelFiles(files)) return 0;
  for (int i = 0; i < 2; ++i) runAt(processor, knobs);
  return 0;
}
