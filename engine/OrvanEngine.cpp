// The processor functions of the C interface: handles, audio in and out,
// parameters and information. Every function runs on the caller's thread;
// exceptions are not caught (C++ hosts receive them, see the header).

#include "OrvanEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DspCore/BlockRecycler.h"
#include "DspCore/MathEx.h"
#include "DspCore/ScopedFlushToZero.h"
#include "DspCore/SignalQueue.h"
#include "OrvanProcessor.h"

namespace orvan {
namespace {

struct ProcessorState {
  int numOfInputChannels = 0;
  int numOfOutputChannels = 0;
  OrvanProcessor processor;
  SignalQueue<Signal32> outputQueue;
  // The host's samples are handed to the processor a whole hop at a time: the
  // samples of an unfinished hop take part in no frame yet (frames end on hop
  // boundaries), so holding them back here changes no output, and the
  // processor's queue then only ever holds hop-sized blocks, whatever block
  // sizes the host uses.
  Signal32 partialHop;
  int partialHopSamples = 0;
  // The output is queued a hop per chunk, and the queue keeps enough chunks
  // ready for the largest block seen so far.
  int largestBlock = 0;

  bool loadModels(int numModels, const char** modelFilePaths, int numChannels, double sampleRate);
  // Adds numSamples samples; copy(c, first, count, dst) copies count samples
  // of channel c, from sample first of the host's block, to dst.
  template <typename Copy>
  void add(int numSamples, Copy copy);
  void reset();

 private:
  // Queues the processor's output for one hop of input, a hop per chunk.
  void queueOutput(const Signal32& output, int hop);
  // Readies output chunks for numSamples added at once (and as many pending
  // from before, a host reading as much as it adds).
  void prepareFor(int numSamples, int hop);
};

bool ProcessorState::loadModels(int numModels, const char** modelFilePaths, int numChannels,
                                double sampleRate) {
  if (numModels < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  std::vector<File> files;
  files.reserve(static_cast<std::size_t>(numModels));
  for (int i = 0; i < numModels; ++i) files.emplace_back(std::string(modelFilePaths[i]));
  // A stream without channels, or at a rate that is not a positive number, can
  // never be framed: refuse it here rather than build a processor that is mute.
  if (numChannels == 0 || !(sampleRate > 0.0) || !std::isfinite(sampleRate)) return false;
  if (!processor.loadModelFiles(files)) return false;

  AudioFormat format;
  format.createDefaultChannelMapping(numChannels);
  format.sampleRate = sampleRate;
  if (!processor.setFormat(format, format)) return false;
  numOfInputChannels = numChannels;
  numOfOutputChannels = numChannels;
  return true;
}

template <typename Copy>
void ProcessorState::add(int numSamples, Copy copy) {
  const ScopedFlushToZero modes;
  const int hop = processor.getHopSize();
  const int channels = numOfInputChannels;
  if (hop < 1) {
    // Not blocked (never the case once created): the block passes as it is.
    Signal32 block(channels, numSamples);
    for (int c = 0; c < channels && numSamples > 0; ++c) copy(c, 0, numSamples, block.getWritableChannel(c));
    outputQueue.append(processor.process(block));
    return;
  }
  if (numSamples > largestBlock) prepareFor(numSamples, hop);
  for (int done = 0; done < numSamples;) {
    if (!partialHop.hasStorage()) partialHop = Signal32(channels, hop);
    const int count = std::min(numSamples - done, hop - partialHopSamples);
    for (int c = 0; c < channels; ++c)
      copy(c, done, count, partialHop.getWritableChannel(c) + partialHopSamples);
    partialHopSamples += count;
    done += count;
    if (partialHopSamples == hop) {
      // The processor's queue keeps the block; the next hop takes a new one.
      const Signal32 whole = std::move(partialHop);
      partialHop = Signal32();
      partialHopSamples = 0;
      queueOutput(processor.process(whole), hop);
    }
  }
}

void ProcessorState::queueOutput(const Signal32& output, int hop) {
  const int channels = output.getNumChannels();
  for (int start = 0; start + hop <= output.getNumSamples(); start += hop) {
    Signal32& chunk = outputQueue.appendWritable(channels, hop);
    for (int c = 0; c < channels; ++c)
      vo::copy(output.getChannel(c) + start, chunk.getWritableChannel(c), hop);
  }
}

void ProcessorState::prepareFor(int numSamples, int hop) {
  largestBlock = numSamples;
  const std::int64_t samples = 2 * std::int64_t{numSamples} + processor.getLatency(numSamples);
  const std::int64_t chunks = samples / hop + 4;
  outputQueue.reserve(static_cast<int>(std::min<std::int64_t>(chunks, INT32_MAX)), numOfOutputChannels, hop);
}

void ProcessorState::reset() {
  outputQueue.clear();
  partialHop = Signal32();
  partialHopSamples = 0;
  processor.reset();
}

ProcessorState& stateOf(void* processor) { return *static_cast<ProcessorState*>(processor); }

void* create(int numModels, const char** modelFilePaths, int numChannels, double sampleRate) {
  auto state = std::make_unique<ProcessorState>();
  if (!state->loadModels(numModels, modelFilePaths, numChannels, sampleRate)) return nullptr;
  return state.release();
}

// Zero-fills bufferSize bytes, then copies at most bufferSize characters.
void copyText(const std::string& text, char* buffer, int bufferSize) {
  if (bufferSize <= 0) return;
  const auto size = static_cast<std::size_t>(bufferSize);
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min(size, text.size()));
}

enum class Parameter { none, residualLevel, sensitivity, maskExtrapolationOff, busGain, busSensitivity };

struct DecodedIndex {
  Parameter parameter = Parameter::none;
  int bus = 0;
};

DecodedIndex decode(int index) {
  if (index >= -255 && index <= 255) {
    switch (index) {
      case ORVAN_PARAM_RESIDUAL_LEVEL:
        return {Parameter::residualLevel, 1};
      case ORVAN_PARAM_SENSITIVITY:
        return {Parameter::sensitivity, 0};
      case ORVAN_PARAM_MASK_EXTRAPOLATION_OFF:
        return {Parameter::maskExtrapolationOff, 0};
      default:
        return {};
    }
  }
  const int bus = index % 256;
  if (index >= 256 && index <= 511) return {Parameter::busGain, bus};
  if (index >= 512 && index <= 767) return {Parameter::busSensitivity, bus};
  return {};
}

}  // namespace
}  // namespace orvan

using orvan::ProcessorState;
using orvan::Signal32;

extern "C" {

void* orvanCreateProcessor(const char* modelFilePath, int numChannels, double sampleRate) {
  const char* paths[] = {modelFilePath};
  return orvan::create(1, paths, numChannels, sampleRate);
}

void* orvanCreateStemSeparator(int numModels, const char** modelFilePaths, int numChannels,
                               double sampleRate) {
  return orvan::create(numModels, modelFilePaths, numChannels, sampleRate);
}

void orvanDeleteProcessor(void* processor) {
  if (processor == nullptr) return;
  delete static_cast<ProcessorState*>(processor);
  // What the processor's memory left cached on this thread goes back now.
  orvan::BlockRecycler::trimThisThread();
}

void orvanAddAudio(void* processor, const float* const* channels, int numSamples) {
  orvan::stateOf(processor).add(numSamples, [channels](int c, int first, int count, float* dst) {
    orvan::vo::copy(channels[c] + first, dst, count);
  });
}

void orvanAddAudioInterleaved(void* processor, const float* samples, int numSamples) {
  ProcessorState& state = orvan::stateOf(processor);
  const std::ptrdiff_t frame = state.numOfInputChannels;
  state.add(numSamples, [samples, frame](int c, int first, int count, float* dst) {
    const float* src = samples + first * frame + c;
    for (int i = 0; i < count; ++i) dst[i] = src[i * frame];
  });
}

int orvanGetNumOfPendingSamples(void* processor) {
  return static_cast<int>(orvan::stateOf(processor).outputQueue.totalSamples);
}

// The output queue's channel count is the processor's output count, which is
// numOfOutputChannels; samples go straight from its blocks to the host.
bool orvanGetAudio(void* processor, float* const* channels, int numSamples) {
  ProcessorState& state = orvan::stateOf(processor);
  if (numSamples < 0 || static_cast<std::int64_t>(numSamples) > state.outputQueue.totalSamples) return false;
  state.outputQueue.get(numSamples, channels);
  return true;
}

bool orvanGetAudioInterleaved(void* processor, float* samples, int numSamples) {
  ProcessorState& state = orvan::stateOf(processor);
  if (numSamples < 0 || static_cast<std::int64_t>(numSamples) > state.outputQueue.totalSamples) return false;
  state.outputQueue.getInterleaved(numSamples, samples);
  return true;
}

void orvanResetProcessorState(void* processor) { orvan::stateOf(processor).reset(); }

float orvanGetParameterValue(void* processor, int index) {
  using orvan::Parameter;
  const orvan::OrvanProcessor& p = orvan::stateOf(processor).processor;
  const orvan::DecodedIndex decoded = orvan::decode(index);
  switch (decoded.parameter) {
    case Parameter::residualLevel: {
      const float floor = orvan::MathEx::fromDecibel(-96.0f);
      const float gain = p.getGain(decoded.bus);
      const float clamped = gain < floor ? floor : (gain > 1.0f ? 1.0f : gain);
      return orvan::MathEx::toDecibel(clamped);
    }
    case Parameter::sensitivity:
      return p.getSensitivity(0);
    case Parameter::maskExtrapolationOff:
      return p.getMaskExtrapolationEnabled() ? 0.0f : 1.0f;
    case Parameter::busGain:
      return p.getGain(decoded.bus);
    case Parameter::busSensitivity:
      return p.getSensitivity(decoded.bus);
    case Parameter::none:
      break;
  }
  return 0.0f;
}

void orvanSetParameterValue(void* processor, int index, float value) {
  using orvan::Parameter;
  // A NaN or infinite gain or sensitivity would turn every output sample into
  // NaN for as long as it stood: such a value changes nothing.
  if (!std::isfinite(value)) return;
  orvan::OrvanProcessor& p = orvan::stateOf(processor).processor;
  const orvan::DecodedIndex decoded = orvan::decode(index);
  switch (decoded.parameter) {
    case Parameter::residualLevel: {
      float gain = orvan::MathEx::fromDecibel(value);
      gain = gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
      p.setGain(0, 1.0f);
      p.setGain(1, gain);
      break;
    }
    case Parameter::sensitivity:
      p.setSensitivity(0, value);
      break;
    case Parameter::busGain:
      p.setGain(decoded.bus, value);
      break;
    case Parameter::busSensitivity:
      p.setSensitivity(decoded.bus, value);
      break;
    case Parameter::maskExtrapolationOff:
    case Parameter::none:
      break;
  }
}

void orvanGetParameterRange(void*, int index, float* minValue, float* maxValue) {
  using orvan::Parameter;
  switch (orvan::decode(index).parameter) {
    case Parameter::residualLevel:
      *minValue = -96.0f;
      *maxValue = 0.0f;
      break;
    case Parameter::sensitivity:
    case Parameter::busSensitivity:
      *minValue = -100.0f;
      *maxValue = 100.0f;
      break;
    case Parameter::busGain:
      *minValue = 0.0f;
      *maxValue = 100.0f;
      break;
    case Parameter::maskExtrapolationOff:
    case Parameter::none:
      break;
  }
}

int orvanGetNumOfOutputBusses(void* processor) {
  return orvan::stateOf(processor).processor.getNumOfOutputBusses(true);
}

void orvanGetOutputBusName(void* processor, int busIndex, char* buffer, int bufferSize) {
  orvan::copyText(orvan::stateOf(processor).processor.getOutputBusName(busIndex), buffer, bufferSize);
}

void orvanGetProcessorInfo(void* processor, OrvanProcessorInfo* info) {
  std::memset(info, 0, sizeof(OrvanProcessorInfo));
  const orvan::OrvanProcessor& p = orvan::stateOf(processor).processor;
  if (p.getNeuralModels().empty()) return;
  const orvan::NeuralModel<float>& model = p.getNeuralModels().front();
  info->sampleRate = model.sampleRate;
  info->numOfChannels = model.numOfInputChannels;
  info->latency = p.getLatency(1);
  info->windowSize = model.windowSize;
  info->hopSize = model.hopSize;
}

void orvanGetVectorArithmeticWrapperName(char* buffer, int bufferSize) {
  orvan::copyText(orvan::platform::kBackendName, buffer, bufferSize);
}

}  // extern "C"
