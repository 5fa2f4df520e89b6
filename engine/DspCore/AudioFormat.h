#pragma once
// Audio formats: a channel mapping (one speaker id per channel), the matching
// speaker descriptions and a sample rate. Plain values; descriptions are
// shared, immutable objects.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvan {

enum SpeakerId : std::int32_t {
  Undefined = 0,
  Mono = 1,
  Left = 2,
  Right = 3,
  Center = 4,
  LowFrequencyEffects = 5,
  LeftSurround = 6,
  RightSurround = 7,
  LeftOfCenter = 8,
  RightOfCenter = 9,
  Surround = 10,
  SideLeft = 11,
  SideRight = 12,
  TopMiddle = 13,
  TopFrontLeft = 14,
  TopFrontCenter = 15,
  TopFrontRight = 16,
  TopRearLeft = 17,
  TopRearCenter = 18,
  TopRearRight = 19,
  TopSideLeft = 20,
  TopSideRight = 21,
};

struct SpeakerDescription {
  SpeakerId id = Undefined;
  float x = 0.0f;                // left -1 .. right +1
  float y = 0.0f;                // front +1 .. rear -1
  float z = 0.0f;                // 0 ear level, 1 top
  float frequencyLimit = -1.0f;  // upper limit in Hz; -1 for none
  std::string shortName;
  std::string name;

  // The description of a speaker position. Ids outside 1..21 keep their value
  // but get the names and position of Undefined.
  static SpeakerDescription forId(SpeakerId id);
};

class AudioFormat {
 public:
  // Sets the default layout for numChannels channels (1 to 10; more channels
  // are left undefined) with a new description per channel. Keeps sampleRate.
  // A negative count throws std::length_error.
  void createDefaultChannelMapping(int numChannels);

  int getNumChannels() const { return static_cast<int>(channelMapping.size()); }
  // At least one channel and a positive rate: a format a processor can run at.
  bool isSet() const { return getNumChannels() > 0 && sampleRate > 0.0; }

  // Equal rates (NaN never equal) and the same ids in the same order.
  bool operator==(const AudioFormat& other) const;
  bool operator!=(const AudioFormat& other) const { return !(*this == other); }

  std::vector<SpeakerId> channelMapping;
  std::vector<std::shared_ptr<const SpeakerDescription>> speakerDescriptions;
  double sampleRate = 0.0;
};

}  // namespace orvan
