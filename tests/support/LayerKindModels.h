#pragma once
// Test support: small STFT models at 48 kHz (FFT 64, window 64, hop 16, one
// channel) whose graphs together use all seventeen layer kinds and every
// packing format the frame step can run, for tests that must exercise the
// whole audio path. Any of them loads beside any other, so all together make
// a stem separator.
//
//   strided     split input (split bin 4), magnitude output, one bus:
//               separable conv -> ReLU -> conv (stride 2 in time, 4 channels)
//               -> transposed conv (stride 2 in time, back to 1) -> sigmoid
//   attentive   complex input and output, one bus: dense -> RMS norm -> ELU
//               -> self-attention (look-ahead 1, 3 taps) -> pre-norm ->
//               attack-release norm -> softplus -> leaky ReLU
//   grouped     grouped input and output (split bin 1, groups of 4), two
//               buses: frequency rescale -> hard sigmoid and ReLU -> their
//               sum (arithmetic) -> concat of the sum and the hard sigmoid
//   magnitude   magnitude input, split output, one bus: affine norm
//
// Every weight is small and fixed, so outputs are finite and repeatable.

#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace orvan::test::layerKinds {

constexpr double kSampleRate = 48000.0;
constexpr int kFftSize = 64;
constexpr int kHopSize = 16;

enum class Model { strided, attentive, grouped, magnitude };

// Writes the model to folder and returns its path. mask: mask mode (the
// header's skipSensitivity 0), else direct mode.
std::string write(const TempFolder& folder, Model model, bool mask);

// The packed input tensor's dims [1, features, columns] of the model, for the
// tensor-level interface.
std::vector<int> inputDims(Model model);

}  // namespace orvan::test::layerKinds
