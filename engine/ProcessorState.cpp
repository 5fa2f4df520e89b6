/*
 * Backs a C-interface processor handle. loadModels loads the models and fixes one channel count
 * and rate for both input and output. Processed output is queued one hop per chunk, queue capacity
 * is reserved as host blocks grow, and reset clears all streaming state.
 */
#include "ProcessorState.h"

#include <cmath>
#include <string>
#include <vector>

#include "DspCore/StandardErrors.h"

namespace orvan {

bool ProcessorState::loadModels(int numModels, const char** modelFilePaths, int numChannels,
                                double sampleRate) {
  if (numModels < 0) throwNegativeSize();
  std::vector<File> files;
  files.reserve(static_cast<std::size_t>(numModels));
  for (int i = 0; i < numModels; ++i) {
    if (modelFilePaths[i] == nullptr) throwNullString();
    files.emplace_back(std::string(modelFilePaths[i]));
  }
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

void ProcessorState::queueOutput(const Signal32& output, int hop) {
  const int channels = output.getNumChannels();
  // Only whole hops are queued; any samples past the last full hop of output are not copied.
  for (int start = 0; start + hop <= output.getNumSamples(); start += hop) {
    Signal32& chunk = outputQueue.appendWritable(channels, hop);
    for (int c = 0; c < channels; ++c)
      vo::copy(output.getChannel(c) + start, chunk.getWritableChannel(c), hop);
  }
}

void ProcessorState::prepareFor(int numSamples, int hop) {
  largestBlock = numSamples;
  // Reserves room for two blocks of the largest size plus the processor's latency at that size, in
  // hop-sized chunks plus four spare. For example, 1024 samples, latency 512 and hop 256 give 2560
  // / 256 + 4 = 14 chunks.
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

}  // namespace orvan
