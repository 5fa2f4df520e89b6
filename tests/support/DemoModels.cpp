#include "support/DemoModels.h"

#include <vector>

#include "support/ModelFileWriter.h"

namespace orvan::test {

void writeNoiseGateModel(const std::string& path) {
  using namespace noiseGate;
  ModelFileWriter w;
  w.version(0x100a)
      .sampleRate(kSampleRate)
      .inputChannels(1)
      .inputPacking(Packing::magnitude(kNumOfBins))
      .outputPacking(Packing::magnitude(kNumOfBins))
      .skipSensitivity(0)
      .outputChannels(1)
      .busNames({"Gate", "Residual"})
      .fftSize(kFftSize)
      .windowSize(kFftSize)
      .hopSize(kHopSize);

  // A per-bin scale is a frequency rescale with one single-row band per bin.
  const std::vector<float> thresholds(kNumOfBins, kThreshold);
  ModelFileWriter::Layer& binGain = w.beginLayer("binGain", 22).inputName("input").int16(kNumOfBins);
  for (int b = 0; b < kNumOfBins; ++b)
    binGain.int16(b).tensor({1}, {kSteepness / thresholds[static_cast<std::size_t>(b)]});
  // Rows are bins and the one column is the channel, so an affine norm adds
  // the same offset to every bin.
  w.beginLayer("offset", 7).inputName("binGain").int8(0).tensor({1}, {1.0f}).tensor({1}, {-kSteepness});
  w.beginLayer("gate", 6).inputName("offset");
  w.output("gate").write(path);
}

}  // namespace orvan::test
