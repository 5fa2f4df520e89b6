#pragma once
// ProcessorState: what a processor handle of the C interface points at: the
// processor, the queue of processed audio the get calls read from, and the
// host's samples of a hop not yet complete. One thread at a time (the host's
// calls on one handle do not overlap).

#include <algorithm>
#include <cstdint>

#include "DspCore/ScopedFlushToZero.h"
#include "DspCore/SignalQueue.h"
#include "OrvanProcessor.h"

namespace orvan {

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

}  // namespace orvan
