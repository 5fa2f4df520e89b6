#include "support/EncoderDecoderModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/ModelFileWriter.h"

namespace orvan::test {

namespace {

using namespace encoderDecoder;

constexpr int kVersion = 0x100a;
constexpr int kWidth = 32;  // channels of the hidden layers
constexpr int kHalfFeatures = kFeatures / 2;
constexpr int kBands = 64;

// Layer type codes.
constexpr int kConv = 2, kTransposedConv = 3, kElu = 5, kSigmoid = 6, kNorm = 7, kConcat = 9, kDense = 14,
              kPreNorm = 16, kArithmetic = 18, kSelfAttention = 19, kFrequencyRescale = 22;

// n values spread evenly over [centre - spread, centre + spread), from a
// linear congruential sequence of its own per seed.
std::vector<float> spread(int n, unsigned seed, float spread, float centre = 0.0f) {
  std::uint32_t state = 2654435761u * (seed + 1u);
  std::vector<float> values(static_cast<std::size_t>(n));
  for (float& v : values) {
    state = state * 1664525u + 1013904223u;
    const float unit = static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
    v = centre + spread * (2.0f * unit - 1.0f);
  }
  return values;
}

// Uniform weights of unit-variance outputs for a sum over fanIn terms.
std::vector<float> weights(int n, unsigned seed, int fanIn) {
  return spread(n, seed, std::sqrt(3.0f / static_cast<float>(fanIn)));
}

// A convolution of kT x kF taps from cin to cout channels.
void conv(ModelFileWriter& w, const char* name, const char* input, int kT, int kF, int cin, int cout,
          int strideF, int dilationT, unsigned seed) {
  w.beginLayer(name, kConv)
      .inputName(input)
      .tensor({kT, kF, cin, cout}, weights(kT * kF * cin * cout, seed, kT * kF * cin))
      .tensor({cout}, spread(cout, seed + 100, 0.1f))
      .int8(1)  // strideT
      .int8(strideF)
      .int8(dilationT)
      .int8(0)   // reserved
      .int8(0);  // offset
}

// RMS normalisation of each row, then weights near 1 and a small bias.
void rmsNorm(ModelFileWriter& w, const char* name, const char* input, unsigned seed) {
  w.beginLayer(name, kNorm)
      .inputName(input)
      .int8(1)
      .tensor({kWidth}, spread(kWidth, seed, 0.2f, 1.0f))
      .tensor({kWidth}, spread(kWidth, seed + 1, 0.1f));
}

void elu(ModelFileWriter& w, const char* name, const char* input) {
  w.beginLayer(name, kElu).inputName(input);
}

}  // namespace

void writeEncoderDecoderModel(const std::string& path) {
  ModelFileWriter w;
  w.version(kVersion)
      .sampleRate(kSampleRate)
      .inputChannels(kChannels)
      .inputPacking(Packing::grouped(kSplitBin, kNumOfBins - kSplitBin, kGroupSize))
      .skipSensitivity(0)
      .outputChannels(kChannels)
      .busNames({"Mask", "Residual"})
      .fftSize(kFftSize)
      .windowSize(kFftSize)
      .hopSize(kHopSize);

  conv(w, "encode", "input", 1, 5, kColumns, kWidth, 1, 1, 1);

  conv(w, "conv1", "encode", 3, 3, kWidth, kWidth, 1, 1, 2);
  rmsNorm(w, "norm1", "conv1", 3);
  elu(w, "elu1", "norm1");

  conv(w, "conv2", "elu1", 3, 3, kWidth, kWidth, 1, 2, 4);
  // Level weights: the current slice's first, the previous slice's last.
  w.beginLayer("prenorm2", kPreNorm).inputName("conv2").tensor({4}, {0.4f, 0.1f, 0.2f, 0.3f});
  elu(w, "elu2", "prenorm2");

  conv(w, "conv3", "elu2", 3, 3, kWidth, kWidth, 2, 1, 5);
  rmsNorm(w, "norm3", "conv3", 6);
  elu(w, "elu3", "norm3");

  const int taps = 4;
  w.beginLayer("attention", kSelfAttention)
      .inputName("elu3")
      .tensor({kWidth, kWidth}, weights(kWidth * kWidth, 7, kWidth))
      .tensor({kHalfFeatures, kWidth}, spread(kHalfFeatures * kWidth, 8, 0.1f))
      .int8(0)  // no lookahead
      .tensor({taps, kWidth}, weights(taps * kWidth, 9, taps));

  // Bands of 4 rows, 3.5 rows apart, averaged.
  ModelFileWriter::Layer& bands =
      w.beginLayer("bands", kFrequencyRescale).inputName("attention").int16(kBands);
  for (int r = 0; r < kBands; ++r)
    bands.int16(r * kHalfFeatures / kBands).tensor({4}, {0.25f, 0.25f, 0.25f, 0.25f});
  w.beginLayer("dense", kDense)
      .inputName("bands")
      .tensor({kBands, kBands, kWidth}, weights(kBands * kBands * kWidth, 10, kBands))
      .tensor({kBands, kWidth}, spread(kBands * kWidth, 11, 0.1f));
  elu(w, "bandElu", "dense");
  // Back to 224 rows by linear interpolation between neighbouring bands.
  ModelFileWriter::Layer& back =
      w.beginLayer("bandsBack", kFrequencyRescale).inputName("bandElu").int16(kHalfFeatures);
  for (int r = 0; r < kHalfFeatures; ++r) {
    const float position = static_cast<float>(r * kBands) / static_cast<float>(kHalfFeatures);
    const int start = std::min(static_cast<int>(position), kBands - 1);
    const float t = position - static_cast<float>(start);
    if (start == kBands - 1)
      back.int16(start).tensor({1}, {1.0f});
    else
      back.int16(start).tensor({2}, {1.0f - t, t});
  }
  w.beginLayer("bandSum", kArithmetic).inputNames({"attention", "bandsBack"}).int8(2);

  // Weights [kT, kF, Cw, Cin]; each output bin takes two input bins.
  w.beginLayer("up", kTransposedConv)
      .inputName("bandSum")
      .tensor({1, 4, kWidth, kWidth}, weights(4 * kWidth * kWidth, 12, 2 * kWidth))
      .tensor({kWidth}, spread(kWidth, 13, 0.1f))
      .int16(kWidth)  // output channels
      .int8(1)        // strideT
      .int8(2)        // strideF
      .int8(0)
      .int8(0)
      .int8(0);  // offset
  elu(w, "upElu", "up");

  w.beginLayer("skip", kConcat).inputNames({"upElu", "encode"});
  conv(w, "decode", "skip", 1, 1, 2 * kWidth, kColumns, 1, 1, 14);
  w.beginLayer("mask", kSigmoid).inputName("decode");
  w.output("mask").write(path);
}

}  // namespace orvan::test
