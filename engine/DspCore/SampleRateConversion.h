#pragma once
// SampleRateConversion: a streaming resampler from the input format's rate to
// the output format's rate, in double precision.
//
// The filter is a sinc under a Gaussian window,
//   h(d) = g exp(-0.5 (d / sigma)^2) sin(pi g d) / (pi g d),   sigma = 0.1 numTaps,
// with numTaps = 1.5 ms of input (rounded, ties to even) and g the cut-off as a
// fraction of the input Nyquist frequency: 0.95, times r_out / r_in when
// downsampling (g also scales the taps, which keeps the gain at 0 Hz near 1).
// It is tabulated once per setFormat for 64 sub-sample phases; an output
// sample blends the two neighbouring phases linearly, two dot products of
// numTaps per channel. Equal rates copy and skip the filter.
//
// Delay: the first numTaps / 2 queued samples are history (zeros after a
// reset), and an output is made only when the whole filter lies inside the
// queued input, so the output trails the input by numTaps / 2 + 1 input
// samples, what getLatency reports (37 at 48 kHz). Output time 0 is the time
// of the first input sample after a reset.
//
// Blocks must have at least the input format's channel count (fewer throw
// std::invalid_argument); a block with another channel count than the queued
// audio discards it, history included, and only the first channels of the
// input format are output. The number of channels comes from the input format;
// of the output format only its rate is used. A rate that is not a finite
// positive number (or a filter longer than an int holds) leaves the converter
// without a filter: it queues input and outputs nothing. One call reads at
// most 2^25 - 2 queued samples (read positions are counted in 64ths of a
// sample in an int); the rest waits for the next call.
//
// setFormat, reset and process hold one recursive mutex (setFormat calls the
// virtual reset under it), so they may come from different threads;
// getLatency takes no lock.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "DspCore/BaseAudioProcessor.h"
#include "DspCore/Signal.h"
#include "DspCore/SignalQueue.h"

namespace orvan {

class SampleRateConversion : public BaseAudioProcessor {
 public:
  // No formats and no filter yet: process queues input and outputs nothing.
  SampleRateConversion();
  ~SampleRateConversion() override;

  // Stores both formats, rebuilds the filter and resets, even when the
  // formats are unchanged. Returns false, changing nothing, once the stored
  // input and output formats have different channel counts: the test looks at
  // the stored formats, not at the arguments.
  bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
  // numTaps / 2 + 1 input samples, whatever the block size.
  int getLatency(int blockSize) const override;
  // Drops queued input and the fractional position, and queues numTaps / 2
  // zeros of history.
  void reset() override;
  // Queues the block and returns every output sample whose filter lies inside
  // the queued input, or Signal32::empty when there is none yet.
  Signal32 process(const Signal32& input) override;

  // Rebuilds numTaps, the phase mask, the filter table and the identity phase
  // from the current formats. The caller holds the lock.
  void updateSincTables();
  // The input x interpolated at sample pos / numPhases + numTaps / 2, from the
  // filter row of pos's phase (x[n .. n + numTaps - 1] for n = pos / numPhases).
  // The caller holds the lock.
  double calculateSubSampleValue(int pos, const double* x) const;

  // For inspection; apart from getNumTaps these are not synchronised.
  int getNumTaps() const { return numTaps.load(std::memory_order_relaxed); }
  int getIdentityPhase() const { return identityPhase; }
  // Channel p holds the filter for the fractional offset p / numPhases.
  const Signal64& getSincTable() const { return sincTable; }
  // Read position of the next output, in input samples from the first queued one.
  double getPosition() const { return position; }
  const SignalQueue<Signal32>& getInputQueue() const { return inputQueue; }

 private:
  // Both rates finite and positive, and the filter length fits in an int.
  bool hasUsableRates() const;

  std::recursive_mutex mutex;
  const float filterLengthMs = 1.5f;
  const float cutoffPercent = 95.0f;  // of the lower Nyquist frequency
  const std::int32_t numPhases = 64;  // a power of two
  const bool interpolatePhases = true;
  std::int32_t phaseMask = 63;
  // Atomic so that getLatency may read it while another thread sets a format.
  std::atomic<std::int32_t> numTaps{0};
  std::int32_t identityPhase = -1;  // the phase whose row is a unit impulse; -1 for none
  Signal64 sincTable;
  SignalQueue<Signal32> inputQueue;
  double position = 0.0;  // in [0, 1) between calls
};

}  // namespace orvan
