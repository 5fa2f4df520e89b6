#pragma once
// ModelHeader: the values that describe a loaded model, under the names the
// model file gives them: read from its header, derived from it (numOfFeatures)
// or measured when its graph was read (latencyInFrames). Fixed after a load.

#include <cstdint>
#include <list>
#include <string>

namespace orvan {

struct ModelHeader {
  std::int32_t modelId = 0;  // processing does not use it
  double sampleRate = 0.0;
  std::int32_t numOfInputChannels = 0;
  std::int32_t inputPackingFormat = 0;   // a PackingFormat code
  std::int32_t numOfOutputChannels = 0;  // channels of each output bus
  std::int32_t outputPackingFormat = 0;  // a PackingFormat code
  std::int32_t numOfOutputBusses = 0;
  std::list<std::string> outputBusNames;  // in bus order; the last is the residual bus
  std::int32_t skipSensitivity = 0;       // 0: mask mode; otherwise direct mode
  std::int32_t fftSize = 0;
  std::int32_t windowSize = 0;
  std::int32_t hopSize = 0;
  std::int32_t numOfBins = 0;  // bins 0 to numOfBins - 1 are fed to the model
  std::int32_t splitBin = 0;
  std::int32_t groupSize = 1;
  std::int32_t latencyInFrames = 0;
  std::int32_t numOfHistoryFrames = 1;  // spectra kept in the history
  std::int32_t numOfFeatures = 0;       // rows of the input tensor
};

}  // namespace orvan
