/*
 * Default processor behaviour: setFormat stores both formats and always accepts them, latency is
 * zero, and reset has nothing to clear.
 */
#include "DspCore/BaseAudioProcessor.h"

namespace orvan {

bool BaseAudioProcessor::setFormat(const AudioFormat& input, const AudioFormat& output) {
  if (input == inputFormat && output == outputFormat) return true;
  inputFormat = input;
  outputFormat = output;
  return true;
}

int BaseAudioProcessor::getLatency(int) const { return 0; }

void BaseAudioProcessor::reset() {}

}  // namespace orvan
