/*
 * Builds the four small test models through one ModelFileWriter. write sets the header fields all
 * four share: rate, one channel in and out, FFT, window and hop, and mask or direct mode through
 * skipSensitivity. It then hands the writer to one per-model function, which sets the packings,
 * appends the layers in order and names the output layer. Finally it writes the bytes to a file
 * named after the model and the mode. inputDims reports the packed input shape that the same
 * constants give, so it must change together with the packings chosen in the write functions.
 */
#include "support/LayerKindModels.h"

#include "support/ModelFileWriter.h"

namespace orvan::test::layerKinds {

namespace {

// 33 bins for the 64-point FFT (bins 0 .. 32).
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kSplitBin = 4;
// 12 + 33 = 45 rows, which is 4 x 4 rows for bins 0 .. 3 plus 29 rows for bins 4 .. 32.
constexpr int kSplitFeatures = 3 * kSplitBin + kBins;  // four rows per split bin, one per other bin
constexpr int kGroupSize = 4;
// Bin 0 stays alone and bins 1 .. 32 fall into 8 groups of 4, so 9 rows.
constexpr int kGroupedFeatures = 1 + (kBins - 1) / kGroupSize;

// n weights cycling through small values of both signs.
std::vector<float> weights(int n, float scale) {
  std::vector<float> v(static_cast<std::size_t>(n));
  // As 5 and 7 share no factor, i = 0 .. 6 gives the multipliers -3, 2, 0, -2, 3, 1, -1, and then
  // the cycle repeats, so every value lies within 3 x scale of zero.
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = scale * static_cast<float>((i * 5) % 7 - 3);
  return v;
}

void writeStrided(ModelFileWriter& w) {
  w.inputPacking(Packing::split(kSplitBin, kBins - kSplitBin)).outputPacking(Packing::magnitude(kBins));
  w.beginLayer("smooth", 15)
      .inputName("input")
      .tensor({3}, {0.25f, 0.25f, 0.5f})
      .tensor({3}, {0.2f, 0.6f, 0.2f});
  w.beginLayer("rectified", 4).inputName("smooth");
  // 3 x 3 taps from 1 channel to 4, so 36 weights; stride 2 in time halves the frame rate.
  w.beginLayer("down", 2)
      .inputName("rectified")
      .tensor({3, 3, 1, 4}, weights(36, 0.05f))
      .tensor({4}, {0.1f, -0.1f, 0.05f, 0.0f})
      .int8(2)   // strideT
      .int8(1)   // strideF
      .int8(1)   // dilationT
      .int8(0)   // reserved
      .int8(0);  // offset
  // Weights [kT][kF][Cw][Cin] = [2][3][1][4] (24 values), with one bias for the single output
  // channel; stride 2 in time restores the rate that "down" halved.
  w.beginLayer("up", 3)
      .inputName("down")
      .tensor({2, 3, 1, 4}, weights(24, 0.1f))
      .tensor({1}, {0.2f})
      .int16(1)  // output channels
      .int8(2)   // strideT
      .int8(1)   // strideF
      .int8(0)
      .int8(0)
      .int8(0);  // offset
  w.beginLayer("mask", 6).inputName("up");
  w.output("mask");
}

void writeAttentive(ModelFileWriter& w) {
  w.inputPacking(Packing::complex(kBins));
  // The complex packing gives 2 columns, so the tensors hold 33 x 33 x 2 weights and 33 x 2
  // biases.
  w.beginLayer("dense", 14)
      .inputName("input")
      .tensor({kBins, kBins, 2}, weights(kBins * kBins * 2, 0.01f))
      .tensor({kBins, 2}, weights(kBins * 2, 0.02f));
  // Mode 1 (RMS), with one weight and one bias per column.
  w.beginLayer("norm", 7).inputName("dense").int8(1).tensor({2}, {0.5f, 0.75f}).tensor({2}, {0.1f, -0.1f});
  w.beginLayer("elu", 5).inputName("norm");
  w.beginLayer("attend", 19)
      .inputName("elu")
      .tensor({2, 2}, {0.5f, -0.25f, 0.25f, 0.75f})
      .tensor({kBins, 2}, weights(kBins * 2, 0.01f))
      .int8(1)  // look-ahead
      .tensor({3, 2}, {0.25f, 0.5f, -0.25f, 0.25f, 0.5f, 0.75f});
  w.beginLayer("level", 16).inputName("attend").tensor({3}, {0.5f, 0.25f, 0.25f});
  w.beginLayer("smoothLevel", 23).inputName("level").float32(0.9f).float32(0.99f).float32(1e-3f);
  w.beginLayer("soft", 17).inputName("smoothLevel");
  w.beginLayer("leaky", 12).inputName("soft").float32(0.1f);
  w.output("leaky");
}

void writeGrouped(ModelFileWriter& w) {
  // The list ends with the residual, so "Rest" is the residual and "Low" and "High" are the buses.
  w.inputPacking(Packing::grouped(1, kBins - 1, kGroupSize)).busNames({"Low", "High", "Rest"});
  ModelFileWriter::Layer& rescale = w.beginLayer("bands", 22).inputName("input").int16(kGroupedFeatures);
  for (int r = 0; r < kGroupedFeatures; ++r) {
    // Each row but the last takes 0.75 of row r and 0.25 of row r + 1; row 8 has no next row, so
    // it keeps a single tap of 0.9.
    if (r + 1 < kGroupedFeatures)
      rescale.int16(r).tensor({2}, {0.75f, 0.25f});
    else
      rescale.int16(r).tensor({1}, {0.9f});
  }
  w.beginLayer("hard", 20).inputName("bands");
  w.beginLayer("rectified", 4).inputName("bands");
  // Arithmetic mode 2, the sum of the two inputs.
  w.beginLayer("sum", 18).inputNames({"hard", "rectified"}).int8(2);
  w.beginLayer("both", 9).inputNames({"sum", "hard"});
  w.output("both");
}

void writeMagnitude(ModelFileWriter& w) {
  w.inputPacking(Packing::magnitude(kBins)).outputPacking(Packing::split(kSplitBin, kBins - kSplitBin));
  // Mode 0 with weight 0.9 and bias 0 scales every bin magnitude by 0.9.
  w.beginLayer("gain", 7).inputName("input").int8(0).tensor({1}, {0.9f}).tensor({1}, {0.0f});
  w.output("gain");
}

// The switch has no default, so the magnitude case falls through to the final return and every
// path returns a name.
const char* nameOf(Model model) {
  switch (model) {
    case Model::strided:
      return "strided";
    case Model::attentive:
      return "attentive";
    case Model::grouped:
      return "grouped";
    case Model::magnitude:
      break;
  }
  return "magnitude";
}

}  // namespace

std::string write(const TempFolder& folder, Model model, bool mask) {
  ModelFileWriter w;
  w.sampleRate(kSampleRate)
      .inputChannels(1)
      .outputChannels(1)
      .skipSensitivity(mask ? 0 : 1)
      .fftSize(kFftSize)
      .windowSize(kFftSize)
      .hopSize(kHopSize);
  switch (model) {
    case Model::strided:
      writeStrided(w);
      break;
    case Model::attentive:
      writeAttentive(w);
      break;
    case Model::grouped:
      writeGrouped(w);
      break;
    case Model::magnitude:
      writeMagnitude(w);
      break;
  }
  // For example, (strided, true) gives "strided-mask.model" and (grouped, false) gives
  // "grouped-direct.model"; writing the same model and mode again reuses the same path.
  const std::string path = folder.file(std::string(nameOf(model)) + (mask ? "-mask" : "-direct") + ".model");
  w.write(path);
  return path;
}

// For example, strided gives [1, 45, 1] and grouped gives [1, 9, 2].
std::vector<int> inputDims(Model model) {
  switch (model) {
    case Model::strided:
      return {1, kSplitFeatures, 1};
    case Model::attentive:
      return {1, kBins, 2};
    case Model::grouped:
      return {1, kGroupedFeatures, 2};
    case Model::magnitude:
      break;
  }
  return {1, kBins, 1};
}

}  // namespace orvan::test::layerKinds
