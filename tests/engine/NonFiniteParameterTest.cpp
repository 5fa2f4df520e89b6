// Parameters set to values that are not finite change nothing, so the audio
// stays finite; finite values keep their ranges and storing rules.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "OrvanEngine.h"
#include "ProcessorFixtures.h"

namespace orvan::test {
namespace {

struct ProcessorDeleter {
  void operator()(void* p) const { orvanDeleteProcessor(p); }
};
using Processor = std::unique_ptr<void, ProcessorDeleter>;

TEST(NonFiniteParameterTest, NonFiniteValuesChangeNothingAndTheAudioStaysFinite) {
  TempFolder folder;
  StftModel mask;
  mask.direct = false;  // sensitivities shape the masks
  const std::string path = writeStftModel(folder, "m.model", mask);
  Processor processor(orvanCreateProcessor(path.c_str(), 1, 48000.0));
  ASSERT_TRUE(processor);
  void* p = processor.get();

  const int indices[] = {ORVAN_PARAM_RESIDUAL_LEVEL, ORVAN_PARAM_SENSITIVITY, ORVAN_PARAM_BUS_GAIN + 0,
                         ORVAN_PARAM_BUS_GAIN + 1, ORVAN_PARAM_BUS_SENSITIVITY + 1};
  const float before[] = {-6.0f, 20.0f, 0.75f, 250.0f, -30.0f};
  for (int i = 0; i < 5; ++i) orvanSetParameterValue(p, indices[i], before[i]);
  // Finite values keep their rules: a gain above the range is stored as it is.
  EXPECT_EQ(orvanGetParameterValue(p, ORVAN_PARAM_BUS_GAIN + 1), 250.0f);
  orvanSetParameterValue(p, ORVAN_PARAM_BUS_GAIN + 1, 0.5f);
  std::vector<float> expected;
  for (int index : indices) expected.push_back(orvanGetParameterValue(p, index));

  const float nonFinite[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
  for (float value : nonFinite) {
    for (int index : indices) orvanSetParameterValue(p, index, value);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(orvanGetParameterValue(p, indices[i]), expected[i]) << indices[i];

  const std::vector<float> input = sineAndNoise(4096, 0);
  orvanAddAudioInterleaved(p, input.data(), static_cast<int>(input.size()));
  const int pending = orvanGetNumOfPendingSamples(p);
  ASSERT_GT(pending, 0);
  std::vector<float> output(static_cast<std::size_t>(pending));
  ASSERT_TRUE(orvanGetAudioInterleaved(p, output.data(), pending));
  for (float x : output) ASSERT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace orvan::test
