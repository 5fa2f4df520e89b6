#pragma once
// BaseAudioProcessor: the base of everything that turns a stream of Signal32
// blocks into another stream. Holds the input and output formats.

#include "DspCore/AudioFormat.h"
#include "DspCore/Signal.h"

namespace orvan {

class BaseAudioProcessor {
 public:
  virtual ~BaseAudioProcessor() = default;

  // Stores both formats (unless both equal the stored ones). The base never refuses.
  virtual bool setFormat(const AudioFormat& input, const AudioFormat& output);
  // Latency in samples for hosts that send blocks of blockSize samples; 0 here.
  virtual int getLatency(int blockSize) const;
  // Drops all streaming state; nothing here.
  virtual void reset();
  // Consumes one block and returns what is ready.
  virtual Signal32 process(const Signal32& input) = 0;

  const AudioFormat& getInputFormat() const { return inputFormat; }
  const AudioFormat& getOutputFormat() const { return outputFormat; }

 protected:
  AudioFormat inputFormat;
  AudioFormat outputFormat;
};

}  // namespace orvan
