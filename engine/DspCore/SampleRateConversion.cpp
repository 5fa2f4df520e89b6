#include "DspCore/SampleRateConversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "DspCore/MathEx.h"

namespace orvan {

namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

SampleRateConversion::SampleRateConversion() = default;

SampleRateConversion::~SampleRateConversion() = default;

bool SampleRateConversion::setFormat(const AudioFormat& input, const AudioFormat& output) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (inputFormat.getNumChannels() != outputFormat.getNumChannels()) return false;
  BaseAudioProcessor::setFormat(input, output);
  updateSincTables();
  reset();
  return true;
}

int SampleRateConversion::getLatency(int) const { return getNumTaps() / 2 + 1; }

void SampleRateConversion::reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  position = 0.0;
  inputQueue.clear();
  const int history = getNumTaps() / 2;
  if (history >= 1) inputQueue.append(Signal32(inputFormat.getNumChannels(), history, 0.0f));
}

bool SampleRateConversion::hasUsableRates() const {
  const double in = inputFormat.sampleRate;
  const double out = outputFormat.sampleRate;
  const double ratio = in / out;
  return std::isfinite(in) && in > 0.0 && std::isfinite(out) && out > 0.0 && std::isfinite(ratio) &&
         ratio > 0.0 && static_cast<double>(filterLengthMs) * in / 1000.0 < 2147483647.0;
}

void SampleRateConversion::updateSincTables() {
  phaseMask = numPhases - 1;
  identityPhase = -1;
  if (!hasUsableRates()) {
    sincTable = Signal64(numPhases, 0);
    numTaps.store(0, std::memory_order_relaxed);
    return;
  }
  const double in = inputFormat.sampleRate;
  const double out = outputFormat.sampleRate;
  const std::int32_t taps = MathEx::roundTiesToEven(static_cast<double>(filterLengthMs) * in / 1000.0);

  // Downsampling moves the cut-off below the output's Nyquist frequency.
  float g = cutoffPercent / 100.0f;
  if (out / in < 1.0) g = static_cast<float>(out / in) * g;
  const double gain = g;

  Signal64 table(numPhases, taps);
  if (taps > 0) {
    const double sigma = static_cast<float>(taps) * 0.1f;
    for (int p = 0; p < numPhases; ++p) {
      const double w = static_cast<double>(p) / numPhases;
      double* row = table.getWritableChannel(p);
      for (int k = 0; k < taps; ++k) {
        const double d = (k - taps / 2) - w;
        const double q = d / sigma;
        double value = gain * std::exp(-0.5 * (q * q));
        const double x = kPi * gain * d;
        if (x != 0.0) value = std::sin(x) / x * value;
        row[k] = value;
      }
    }
  }
  // A row is a unit impulse only without a cut-off below Nyquist, at phase 0.
  for (int p = 0; p < numPhases; ++p) {
    const double w = static_cast<double>(p) / numPhases;
    if (g == 1.0f && std::fmod(w - taps / 2, 1.0) == 0.0) identityPhase = p;
  }
  sincTable = table;
  numTaps.store(taps, std::memory_order_relaxed);
}

double SampleRateConversion::calculateSubSampleValue(int pos, const double* x) const {
  const int phase = pos & phaseMask;
  const int n = pos / numPhases;
  const int taps = getNumTaps();
  if (phase == identityPhase) return x[n + taps / 2];
  if (taps <= 0) return 0.0;
  double result = 0.0;
  checkStatus(platform::dotProduct(x + n, sincTable.getChannel(phase), taps, &result));
  return result;
}

Signal32 SampleRateConversion::process(const Signal32& input) {
  if (!input.hasStorage() || input.getNumSamples() <= 0) return Signal32::empty;
  std::lock_guard<std::recursive_mutex> lock(mutex);

  const int channels = inputFormat.getNumChannels();
  // Channels the block does not have would be read past its rows.
  if (input.getNumChannels() < channels) {
    throw std::invalid_argument("SampleRateConversion: the block has " +
                                std::to_string(input.getNumChannels()) + " channels, the input format " +
                                std::to_string(channels));
  }
  const double ratio = inputFormat.sampleRate / outputFormat.sampleRate;
  inputQueue.append(input);
  if (!hasUsableRates()) return Signal32::empty;

  // The - 1 keeps the last output's second phase inside the queued input.
  // Read positions are counted in 1/numPhases of a sample in an int, so one
  // call reads at most that many samples; the rest waits for the next call.
  const int taps = getNumTaps();
  const std::int64_t span =
      std::min<std::int64_t>(inputQueue.totalSamples, std::numeric_limits<int>::max() / numPhases - 1);
  const double count = static_cast<double>(span - taps - 1) / ratio;
  if (!(count >= 1.0)) return Signal32::empty;
  const int outCount =
      count < std::numeric_limits<int>::max() ? static_cast<int>(count) : std::numeric_limits<int>::max();

  const Signal32 queued = inputQueue.peek(static_cast<int>(span));
  // The position advances in a local and is stored with the drop below, so
  // a failed allocation cannot leave it out of step with the queue.
  Signal32 result;
  double readPosition = position;
  if (ratio == 1.0) {
    // Equal rates are not filtered: the input is copied, past the history.
    result = Signal32(channels, outCount);
    for (int c = 0; c < channels; ++c) {
      vo::copy(queued.getChannel(c) + taps / 2, result.getWritableChannel(c), outCount);
    }
    readPosition += outCount;
  } else {
    const Signal64 x = queued.toSignal64();
    Signal64 y(channels, outCount);
    double* const* rows = y.getChannelPointers();
    for (int k = 0; k < outCount; ++k) {
      const double t = numPhases * readPosition;
      const int phasePosition = static_cast<int>(t);
      const float f = static_cast<float>(t - phasePosition);
      for (int c = 0; c < channels; ++c) {
        const double a = calculateSubSampleValue(phasePosition, x.getChannel(c));
        if (interpolatePhases) {
          const double b = calculateSubSampleValue(phasePosition + 1, x.getChannel(c));
          rows[c][k] = (b - a) * f + a;
        } else {
          rows[c][k] = a;
        }
      }
      readPosition = readPosition + ratio;
    }
    result = y.toSignal32();
  }

  const auto consumed = static_cast<std::int64_t>(readPosition);
  position = readPosition - static_cast<double>(consumed);
  inputQueue.drop(consumed);
  return result;
}

}  // namespace orvan
