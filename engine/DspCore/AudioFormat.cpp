/*
 * Turns speaker ids into descriptions and channel counts into default speaker layouts, using two
 * fixed tables. createDefaultChannelMapping picks the layout and then builds one shared
 * description per channel from SpeakerDescription::forId, so each description always matches the
 * mapping entry at the same index. Equality is decided by sample rate and mapping alone.
 */
#include "DspCore/AudioFormat.h"

#include <stdexcept>

#include "DspCore/StandardErrors.h"

namespace orvan {

namespace {

// frequencyLimit is -1 in every row except the LFE row, whose limit is 120.
struct SpeakerRow {
  const char* shortName;
  const char* name;
  float x, y, z, frequencyLimit;
};

// Indexed by the numeric SpeakerId: row i describes id i for 1..21, and row 0 is the fallback.
const SpeakerRow kSpeakers[] = {
    {"N/A", "Undefined", 0, 0, 0, -1},
    {"M", "Mono", 0, 1, 0, -1},
    {"L", "Left", -1, 1, 0, -1},
    {"R", "Right", 1, 1, 0, -1},
    {"C", "Center", 0, 1, 0, -1},
    {"LFE", "Low frequency effects", 0, -1, 0, 120},
    {"LS", "Left surround", -1, -1, 0, -1},
    {"RS", "Right surround", 1, -1, 0, -1},
    {"LC", "Left of center", -0.5f, 1, 0, -1},
    {"RC", "Right of center", 0.5f, 1, 0, -1},
    {"S", "Surround", 0, -1, 0, -1},
    {"SL", "Side left", -1, 0, 0, -1},
    {"SR", "Side right", 1, 0, 0, -1},
    {"TM", "Top middle", 0, 0, 1, -1},
    {"TFL", "Top front left", -1, 1, 1, -1},
    {"TFC", "Top front center", 0, 1, 1, -1},
    {"TFR", "Top front right", 1, 1, 1, -1},
    {"TRL", "Top rear left", -1, -1, 1, -1},
    {"TRC", "Top rear center", 0, -1, 1, -1},
    {"TRR", "Top rear right", 1, -1, 1, -1},
    {"TSL", "Top side left", -1, 0, 1, -1},
    {"TSR", "Top side right", 1, 0, 1, -1},
};

// Indexed by channel count from 0 to 10. Each layout has exactly as many entries as its index.
const std::vector<SpeakerId> kDefaultLayouts[] = {
    {},
    {Mono},
    {Left, Right},
    {Left, Right, Center},
    {Left, Right, LeftSurround, RightSurround},
    {Left, Right, Center, LeftSurround, RightSurround},
    {Left, Right, Center, LowFrequencyEffects, LeftSurround, RightSurround},
    {Left, Right, Center, LeftSurround, RightSurround, SideLeft, SideRight},
    {Left, Right, Center, LowFrequencyEffects, LeftSurround, RightSurround, SideLeft, SideRight},
    {Left, Right, Center, LeftSurround, RightSurround, SideLeft, SideRight, TopSideLeft, TopSideRight},
    {Left, Right, Center, LowFrequencyEffects, LeftSurround, RightSurround, SideLeft, SideRight, TopSideLeft,
     TopSideRight},
};

}  // namespace

SpeakerDescription SpeakerDescription::forId(SpeakerId id) {
  // An id outside 1..21 gets the Undefined row's values but keeps its own id.
  const int index = (id >= 1 && id <= 21) ? static_cast<int>(id) : 0;
  const SpeakerRow& row = kSpeakers[index];
  SpeakerDescription description;
  description.id = id;
  description.x = row.x;
  description.y = row.y;
  description.z = row.z;
  description.frequencyLimit = row.frequencyLimit;
  description.shortName = row.shortName;
  description.name = row.name;
  return description;
}

void AudioFormat::createDefaultChannelMapping(int numChannels) {
  if (numChannels < 0) throwNegativeSize();
  const auto n = static_cast<std::size_t>(numChannels);
  // The resize keeps existing entries and pads with Undefined. Counts of 1..10 then replace the
  // whole mapping, while above 10 the old entries survive: going from L, R to 12 channels gives L,
  // R and ten Undefined.
  channelMapping.resize(n, Undefined);
  if (numChannels >= 1 && numChannels <= 10) channelMapping = kDefaultLayouts[numChannels];
  speakerDescriptions.resize(n);
  // Every channel gets a newly built description, even when its id is unchanged.
  for (std::size_t i = 0; i < n; ++i) {
    speakerDescriptions[i] =
        std::make_shared<const SpeakerDescription>(SpeakerDescription::forId(channelMapping[i]));
  }
}

// Speaker descriptions are not compared; only the sample rate and the channel mapping are.
bool AudioFormat::operator==(const AudioFormat& other) const {
  return sampleRate == other.sampleRate && channelMapping == other.channelMapping;
}

}  // namespace orvan
