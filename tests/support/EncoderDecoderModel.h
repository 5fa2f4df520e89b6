#pragma once
// A realistic encoder/decoder mask model, written with the model-file writer,
// for benchmarks and tests that need a model of the size real ones have.
//
// Stereo at 48 kHz, FFT 2048, window 2048, hop 512; GroupedPacking with the
// bins below 256 one per row and bins 256 .. 1023 in groups of 4, so a frame
// is [1, 448, 4] (re and im of both channels) on both sides; one bus "Mask"
// (mask mode) and the residual. The graph, with its multiply-adds per frame:
//
//   encode      conv 1x5, 4 -> 32                                 [448, 32]     286,720
//   conv1       conv 3x3, 32 -> 32; norm1 (RMS), elu1             [448, 32]   4,128,768
//   conv2       conv 3x3, 32 -> 32, dilated 2 in time;
//               prenorm2 (4 levels), elu2                         [448, 32]   4,128,768
//   conv3       conv 3x3, 32 -> 32, every second bin;
//               norm3 (RMS), elu3                                 [224, 32]   2,064,384
//   attention   self-attention, 4 time taps, 32 x 32 mixing       [224, 32]     258,048
//   band block  bands: rescale to 64 bands of 4 rows;             [64, 32]        8,192
//               dense: one 64 x 64 matrix per column (32 -> 32);  [64, 32]      131,072
//               bandElu; bandsBack: rescale to 224 rows;          [224, 32]      14,336
//               bandSum: bandsBack + attention
//   up          transposed conv 1x4, 32 -> 32, twice the bins;
//               upElu                                             [448, 32]     917,504
//   skip        concat of upElu and encode                        [448, 64]
//   decode      conv 1x1, 64 -> 4; mask: sigmoid                  [448, 4]      114,688
//
// 12,052,480 multiply-adds per frame in all. No layer looks ahead or strides
// in time, so every frame pushed yields one frame of output. Weights are
// fixed pseudo-random values scaled by their fan-in, so activations stay near
// unit size and the mask keeps away from 0 and 1.

#include <cstdint>
#include <string>

namespace orvan::test::encoderDecoder {

constexpr double kSampleRate = 48000.0;
constexpr int kFftSize = 2048;
constexpr int kHopSize = 512;
constexpr int kChannels = 2;
constexpr int kSplitBin = 256;
constexpr int kGroupSize = 4;
constexpr int kNumOfBins = 1024;  // bins 0 .. 1023 are modelled
constexpr int kFeatures = 448;    // rows of a frame: 256 + 768 / 4
constexpr int kColumns = 4;       // re and im per channel
constexpr std::int64_t kMultiplyAddsPerFrame = 12052480;

}  // namespace orvan::test::encoderDecoder

namespace orvan::test {

// Writes the encoder/decoder model described above to path (version 0x100a).
void writeEncoderDecoderModel(const std::string& path);

}  // namespace orvan::test
