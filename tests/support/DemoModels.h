#pragma once
// Demo models written with the model-file writer, for tests, examples and
// listening checks.
//
// The spectral noise gate: a mask model at 48 kHz (FFT 1024, window 1024, hop
// 256, one channel) that keeps the bins well above a threshold and mutes
// the quiet floor. Its bus "Gate" carries the mask; the residual bus
// "Residual" carries 1 - mask, so turning the residual down removes the noise
// floor while the tones stay.
//
//   input [1, 513, 1]   bin magnitudes |X[b]| (MagnitudePacking)
//   binGain             FrequencyRescaleLayer, one band per bin (L = 1):
//                       g[b] |X[b]| with g[b] = steepness / threshold[b]
//   offset              NormLayer, mode 0: x * 1 - steepness
//   gate                SigmoidLayer -> mask = sigmoid(steepness (|X[b]| / threshold[b] - 1))
//
// The mask is 0.5 at the threshold, 0.9997 at twice it and 3.4e-4 at silence.
// The threshold 1.0 is the peak bin of a -50 dBFS sine under the engine's
// 1024-point square-root Hann analysis window and unscaled FFT (about
// 326 x amplitude); a -12 dBFS sine peaks near 82, and white noise at
// -60 dBFS RMS has a mean bin magnitude near 0.02, where the mask is about 4e-4.

#include <string>

namespace orvan::test::noiseGate {

constexpr double kSampleRate = 48000.0;
constexpr int kFftSize = 1024;
constexpr int kHopSize = 256;
constexpr int kNumOfBins = kFftSize / 2 + 1;
constexpr float kThreshold = 1.0f;  // bin magnitude where the mask is 0.5, the same for every bin
constexpr float kSteepness = 8.0f;  // slope of the mask at the threshold, times 4

}  // namespace orvan::test::noiseGate

namespace orvan::test {

// Writes the spectral noise gate described above to path (version 0x100a).
void writeNoiseGateModel(const std::string& path);

}  // namespace orvan::test
