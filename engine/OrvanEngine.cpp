// The processor functions of the C interface: handles, audio in and out,
// parameters and information. Every function runs on the caller's thread;
// exceptions are not caught (C++ hosts receive them, see the header).

#include "OrvanEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "DspCore/BlockRecycler.h"
#include "DspCore/MathEx.h"
#include "ParameterIndex.h"
#include "ProcessorState.h"

namespace orvan {
namespace {

// Every function below except orvanDeleteProcessor reads the handle as the ProcessorState that
// create released to the host; nothing here checks it.
ProcessorState& stateOf(void* processor) { return *static_cast<ProcessorState*>(processor); }

void* create(int numModels, const char** modelFilePaths, int numChannels, double sampleRate) {
  // When loadModels fails, the unique_ptr destroys the half-built state and the host receives
  // nullptr. On success the host owns the state until orvanDeleteProcessor.
  auto state = std::make_unique<ProcessorState>();
  if (!state->loadModels(numModels, modelFilePaths, numChannels, sampleRate)) return nullptr;
  return state.release();
}

// Zero-fills bufferSize bytes, then copies at most bufferSize characters.
void copyText(const std::string& text, char* buffer, int bufferSize) {
  // A buffer size of zero or less leaves the buffer untouched.
  if (bufferSize <= 0) return;
  const auto size = static_cast<std::size_t>(bufferSize);
  std::memset(buffer, 0, size);
  // A text of bufferSize characters or more fills the whole buffer and leaves no terminating zero.
  // For example, size 4 and "abcdef" give "abcd".
  std::memcpy(buffer, text.data(), std::min(size, text.size()));
}

}  // namespace
}  // namespace orvan

using orvan::ProcessorState;
using orvan::Signal32;

extern "C" {

void* orvanCreateProcessor(const char* modelFilePath, int numChannels, double sampleRate) {
  // A single-model processor is built the same way as a stem separator with one path.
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
  // For each channel c, the callback copies count samples, starting at sample first of the host's
  // channel array, into dst.
  orvan::stateOf(processor).add(numSamples, [channels](int c, int first, int count, float* dst) {
    orvan::vo::copy(channels[c] + first, dst, count);
  });
}

void orvanAddAudioInterleaved(void* processor, const float* samples, int numSamples) {
  ProcessorState& state = orvan::stateOf(processor);
  // The stride is a ptrdiff_t, so first * frame is computed at that width rather than in int. With
  // two channels, first 3 and c 1, reading starts at samples + 7 and steps by 2.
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
  // The int is widened before it is compared with the 64-bit pending count. A negative request, or
  // one larger than what is pending, returns false and removes nothing.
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
      // The gain is clamped to [-96 dB, 1] before conversion, so the reading stays within the
      // range that orvanGetParameterRange reports. A gain above 1 reads as 0 dB.
      const float floor = orvan::MathEx::fromDecibel(-96.0f);
      return orvan::MathEx::toDecibel(std::clamp(p.getGain(decoded.bus), floor, 1.0f));
    }
    case Parameter::sensitivity:
      return p.getSensitivity(0);
    case Parameter::maskExtrapolationOff:
      // The parameter is the inverse of the processor's flag: 1 means extrapolation is disabled.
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
      // The residual level keeps bus 0 at unity and gives bus 1 the level as a linear gain clamped
      // to [0, 1]. A level above 0 dB therefore gives 1.
      p.setGain(0, 1.0f);
      p.setGain(1, std::clamp(orvan::MathEx::fromDecibel(value), 0.0f, 1.0f));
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
    // maskExtrapolationOff can be read but not set through this function.
    case Parameter::maskExtrapolationOff:
    case Parameter::none:
      break;
  }
}

// The handle is not used. For an index that decodes to none or maskExtrapolationOff, minValue and
// maxValue are left unwritten.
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
  // The info is zeroed first, so a processor without models reports all zeros. Otherwise the
  // fields come from the first model's header.
  std::memset(info, 0, sizeof(OrvanProcessorInfo));
  const orvan::OrvanProcessor& p = orvan::stateOf(processor).processor;
  if (p.getNeuralModels().empty()) return;
  const orvan::ModelHeader& model = p.getNeuralModels().front().header();
  info->sampleRate = model.sampleRate;
  info->numOfChannels = model.numOfInputChannels;
  info->latency = p.getLatency(1);
  info->windowSize = model.windowSize;
  info->hopSize = model.hopSize;
}

void orvanGetVectorArithmeticWrapperName(char* buffer, int bufferSize) {
  // The name is copied under the same truncation rule as the bus names.
  orvan::copyText(orvan::platform::kBackendName, buffer, bufferSize);
}

}  // extern "C"
