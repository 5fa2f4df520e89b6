#pragma once
// Model files for the processor tests: small STFT models whose graphs pass
// their packed input through (optionally scaled, delayed or repeated by the
// test layer kinds), written into a temporary folder.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/ModelFileWriter.h"
#include "support/TempFolder.h"
#include "support/TestLayers.h"

namespace orvan::test {

struct StftModel {
  double rate = 48000.0;
  int channels = 1;  // input and output channels
  int fft = 64, window = 64, hop = 32;
  bool direct = true;  // skipSensitivity: direct mode, else mask mode
  std::vector<std::string> buses{"Processed", "Residual"};
  float scale = 1.0f;  // through a ScaleLayer when not 1, or when repeats/latency are set
  int repeats = 1;
  int latency = 0;
  bool scaled() const { return scale != 1.0f || repeats != 1 || latency != 0; }
};

// Complex packing on both sides over all fft / 2 + 1 bins; the graph's output
// is the first bus. A model of several buses widens it (joined with sigmoids
// of itself) until every declared bus has its columns, so that the processor
// takes the model. Needs a TestLayerKinds alive when scaled().
inline std::string writeStftModel(const TempFolder& folder, const std::string& name, const StftModel& m) {
  ModelFileWriter w;
  w.sampleRate(m.rate)
      .inputChannels(m.channels)
      .outputChannels(m.channels)
      .inputPacking(Packing::complex(m.fft / 2 + 1))
      .skipSensitivity(m.direct ? 1 : 0)
      .busNames(m.buses)
      .fftSize(m.fft)
      .windowSize(m.window)
      .hopSize(m.hop);
  std::string last = "input";
  if (m.scaled()) {
    addScaleLayer(w, "scale", "input", m.scale, m.repeats, m.latency);
    last = "scale";
  }
  const int needed = 2 * m.channels * std::max(1, static_cast<int>(m.buses.size()) - 1);
  for (int columns = 2 * m.channels, i = 0; columns < needed; columns *= 2, ++i) {
    const std::string copy = "copy" + std::to_string(i), wide = "wide" + std::to_string(i);
    w.beginLayer(copy, static_cast<int>(LayerType::sigmoid)).inputName(last);
    w.beginLayer(wide, static_cast<int>(LayerType::concat)).inputNames({last, copy});
    last = wide;
  }
  w.output(last);
  const std::string path = folder.file(name);
  w.write(path);
  return path;
}

inline std::vector<float> sineAndNoise(int length, int channel, unsigned seed = 1) {
  std::vector<float> x(static_cast<std::size_t>(length));
  unsigned state = seed * 7919u + static_cast<unsigned>(channel) * 104729u;
  for (int i = 0; i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    x[static_cast<std::size_t>(i)] =
        0.5f * std::sin(0.05f * static_cast<float>(i) * static_cast<float>(channel + 1)) + 0.1f * noise;
  }
  return x;
}

}  // namespace orvan::test
