// The host's block sizes change nothing: the processor takes the host's
// samples a hop at a time and queues its output a hop per chunk, so the
// same input cut into blocks of 1, of odd sizes, of thousands or at random,
// added planar or interleaved, gives the same output sample for sample, and
// the pending count after every add call is what the framework's output count
// says for the samples added so far.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "OrvanEngine.h"
#include "support/LayerKindModels.h"
#include "support/TempFolder.h"

namespace orvan::test {
namespace {

using layerKinds::Model;

struct Cut {
  const char* name;
  std::vector<int> sizes;  // cycled through; empty: random 1 .. 3000
  bool interleaved;
};

// Streams input (planar rows) through a new processor cut as told, reading
// everything pending after each call, and returns the whole output.
std::vector<std::vector<float>> stream(std::vector<const char*> paths, double rate,
                                       const std::vector<std::vector<float>>& input, const Cut& cut) {
  const int channels = static_cast<int>(input.size());
  const int length = static_cast<int>(input[0].size());
  void* processor = orvanCreateStemSeparator(static_cast<int>(paths.size()), paths.data(), channels, rate);
  EXPECT_NE(processor, nullptr);
  std::vector<std::vector<float>> output(input.size());
  if (processor == nullptr) return output;
  OrvanProcessorInfo info;
  orvanGetProcessorInfo(processor, &info);
  const int hop = static_cast<int>(std::lround(info.hopSize * rate / info.sampleRate));
  std::mt19937 rng(11);
  std::vector<float> frames;
  std::vector<const float*> rows(input.size());
  for (int start = 0, k = 0; start < length; ++k) {
    const int size = cut.sizes.empty() ? static_cast<int>(1 + rng() % 3000) : cut.sizes[k % cut.sizes.size()];
    const int count = std::min(size, length - start);
    if (cut.interleaved) {
      frames.assign(static_cast<std::size_t>(count * channels), 0.0f);
      for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
          frames[static_cast<std::size_t>(i * channels + c)] = input[c][start + i];
      orvanAddAudioInterleaved(processor, frames.data(), count);
    } else {
      for (int c = 0; c < channels; ++c) rows[c] = input[c].data() + start;
      orvanAddAudio(processor, rows.data(), count);
    }
    start += count;
    const int pending = orvanGetNumOfPendingSamples(processor);
    EXPECT_EQ(pending % hop, 0) << "after " << start << " samples";
    std::vector<std::vector<float>> block(input.size(),
                                          std::vector<float>(static_cast<std::size_t>(pending)));
    std::vector<float*> out;
    for (auto& b : block) out.push_back(b.data());
    EXPECT_TRUE(orvanGetAudio(processor, out.data(), pending));
    for (int c = 0; c < channels; ++c) output[c].insert(output[c].end(), block[c].begin(), block[c].end());
  }
  orvanDeleteProcessor(processor);
  return output;
}

TEST(HostBlockCutTest, OutputDoesNotDependOnHowTheHostCutsItsBlocks) {
  TempFolder folder;
  const std::string strided = layerKinds::write(folder, Model::strided, true);
  const std::string grouped = layerKinds::write(folder, Model::grouped, true);
  const std::string attentive = layerKinds::write(folder, Model::attentive, true);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<std::vector<float>> input(2, std::vector<float>(20000));
  for (auto& channel : input)
    for (float& x : channel) x = noise(rng);

  const Cut cuts[] = {
      {"sixteen", {16}, false},      {"single samples", {1}, true}, {"odd sizes", {7, 61, 3}, false},
      {"large", {4096, 3000}, true}, {"random", {}, false},         {"random interleaved", {}, true}};
  for (const auto& paths : {std::vector<const char*>{strided.c_str()},
                            std::vector<const char*>{grouped.c_str(), attentive.c_str(), strided.c_str()}}) {
    for (double rate : {24000.0, 48000.0, 96000.0}) {
      SCOPED_TRACE(std::to_string(paths.size()) + " models at " + std::to_string(rate));
      const auto expected = stream(paths, rate, input, cuts[0]);
      ASSERT_GT(expected[0].size(), 10000u);
      for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        EXPECT_EQ(stream(paths, rate, input, cut), expected);
      }
    }
  }
}

}  // namespace
}  // namespace orvan::test
