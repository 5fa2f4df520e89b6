/*
 * Tests AudioFormat, whose createDefaultChannelMapping fills channelMapping with speaker ids and
 * rebuilds speakerDescriptions in step, one description per channel from
 * SpeakerDescription::forId. For up to ten channels a fixed layout is used. Past ten, ids already
 * in the mapping are kept and new channels are Undefined. Ids forId does not know are described as
 * Undefined but keep their own id. Equality looks only at the sample rate and the ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "DspCore/AudioFormat.h"

namespace orvan {
namespace {

// Joins the channels' short names with single spaces; a format with no channels gives the empty
// string, which matches the zero-channel layout.
std::string shortNames(const AudioFormat& format) {
  std::string names;
  for (const auto& description : format.speakerDescriptions) {
    if (!names.empty()) names += ' ';
    names += description->shortName;
  }
  return names;
}

// Every channel has a description of its own id.
void expectDescriptionsMatchMapping(const AudioFormat& format) {
  // ASSERT here ends only this helper, so an unequal size stops the loop below from indexing past
  // the shorter vector.
  ASSERT_EQ(format.speakerDescriptions.size(), format.channelMapping.size());
  for (std::size_t i = 0; i < format.channelMapping.size(); ++i) {
    ASSERT_NE(format.speakerDescriptions[i], nullptr);
    EXPECT_EQ(format.speakerDescriptions[i]->id, format.channelMapping[i]) << "channel " << i;
  }
}

// What forId gives for Undefined and for unknown ids: "N/A", the origin as position, and -1 as the
// frequency limit, which marks no limit.
void expectUndefinedDescription(const SpeakerDescription& d) {
  EXPECT_EQ(d.shortName, "N/A");
  EXPECT_EQ(d.name, "Undefined");
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_EQ(d.z, 0.0f);
  EXPECT_EQ(d.frequencyLimit, -1.0f);
}

TEST(AudioFormatTest, DefaultLayoutsForOneToTenChannels) {
  // Indexed by channel count. LFE sits at index 3 only for six, eight and ten channels; seven and
  // nine drop it and keep the others in order.
  const char* layouts[] = {"",
                           "M",
                           "L R",
                           "L R C",
                           "L R LS RS",
                           "L R C LS RS",
                           "L R C LFE LS RS",
                           "L R C LS RS SL SR",
                           "L R C LFE LS RS SL SR",
                           "L R C LS RS SL SR TSL TSR",
                           "L R C LFE LS RS SL SR TSL TSR"};
  for (int n = 0; n <= 10; ++n) {
    SCOPED_TRACE(n);
    AudioFormat format;
    format.sampleRate = 48000.0;
    // The rate set just before must survive this call: the mapping step touches only ids and
    // descriptions.
    format.createDefaultChannelMapping(n);
    EXPECT_EQ(format.getNumChannels(), n);
    EXPECT_EQ(shortNames(format), layouts[n]);
    expectDescriptionsMatchMapping(format);
    EXPECT_EQ(format.sampleRate, 48000.0);  // the rate is the caller's business
  }
}

TEST(AudioFormatTest, SpeakerDescriptionsCarryNamesAndPositions) {
  struct Case {
    SpeakerId id;
    const char *shortName, *name;
    float x, y, z, frequencyLimit;
  };
  // x runs from -1 (left) to 1 (right), y from -1 (rear) to 1 (front) and z is 1 for top speakers,
  // as the expected values show. LFE alone has a limit, 120.
  const Case cases[] = {
      {Mono, "M", "Mono", 0, 1, 0, -1},
      {Left, "L", "Left", -1, 1, 0, -1},
      {Right, "R", "Right", 1, 1, 0, -1},
      {LowFrequencyEffects, "LFE", "Low frequency effects", 0, -1, 0, 120},
      {LeftOfCenter, "LC", "Left of center", -0.5f, 1, 0, -1},
      {RightOfCenter, "RC", "Right of center", 0.5f, 1, 0, -1},
      {SideLeft, "SL", "Side left", -1, 0, 0, -1},
      {TopMiddle, "TM", "Top middle", 0, 0, 1, -1},
      {TopRearRight, "TRR", "Top rear right", 1, -1, 1, -1},
      {TopSideRight, "TSR", "Top side right", 1, 0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortName);
    const SpeakerDescription d = SpeakerDescription::forId(c.id);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.shortName, c.shortName);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.x, c.x);
    EXPECT_EQ(d.y, c.y);
    EXPECT_EQ(d.z, c.z);
    EXPECT_EQ(d.frequencyLimit, c.frequencyLimit);
  }
  expectUndefinedDescription(SpeakerDescription::forId(Undefined));
}

TEST(AudioFormatTest, OnlyTheLowFrequencyChannelHasAFrequencyLimit) {
  AudioFormat format;
  format.createDefaultChannelMapping(6);
  for (int c = 0; c < 6; ++c) {
    // The six-channel layout is L R C LFE LS RS, so only channel 3 carries the 120 limit.
    EXPECT_EQ(format.speakerDescriptions[c]->frequencyLimit, c == 3 ? 120.0f : -1.0f) << "channel " << c;
  }
}

TEST(AudioFormatTest, MoreThanTenChannelsAreUndefined) {
  AudioFormat format;
  // From an empty mapping, every channel past ten is Undefined, not a continuation of the
  // ten-channel layout.
  format.createDefaultChannelMapping(12);
  ASSERT_EQ(format.getNumChannels(), 12);
  for (int c = 0; c < 12; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(format.channelMapping[c], Undefined);
    expectUndefinedDescription(*format.speakerDescriptions[c]);
  }
}

TEST(AudioFormatTest, GrowingBeyondTenKeepsExistingIdsWithNewDescriptions) {
  AudioFormat format;
  format.createDefaultChannelMapping(2);
  const auto oldLeft = format.speakerDescriptions[0];
  // Growing past ten keeps the existing L and R ids. It still rebuilds every description, so the
  // pointer held from before differs while the name stays "Left".
  format.createDefaultChannelMapping(12);
  EXPECT_EQ(shortNames(format), "L R N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A");
  expectDescriptionsMatchMapping(format);
  EXPECT_NE(format.speakerDescriptions[0], oldLeft);
  EXPECT_EQ(format.speakerDescriptions[0]->name, "Left");
}

TEST(AudioFormatTest, UnknownIdsAreDescribedAsUndefinedButKeepTheirId) {
  AudioFormat format;
  // Ids 42 and -3 are outside the known set. The mapping grows from three to eleven channels, so
  // these three entries are kept as they are.
  format.channelMapping = {static_cast<SpeakerId>(42), Left, static_cast<SpeakerId>(-3)};
  format.createDefaultChannelMapping(11);
  expectDescriptionsMatchMapping(format);
  // The description reports the channel's id, 42, rather than Undefined, even though its text and
  // position are those of Undefined.
  EXPECT_EQ(format.speakerDescriptions[0]->id, 42);
  expectUndefinedDescription(*format.speakerDescriptions[0]);
  expectUndefinedDescription(*format.speakerDescriptions[2]);
  EXPECT_EQ(format.speakerDescriptions[1]->name, "Left");
}

TEST(AudioFormatTest, ShrinkingAndEmptying) {
  AudioFormat format;
  format.createDefaultChannelMapping(6);
  // At ten channels or fewer the table replaces the mapping, so the former first channel L becomes
  // M.
  format.createDefaultChannelMapping(1);
  EXPECT_EQ(shortNames(format), "M");
  expectDescriptionsMatchMapping(format);
  format.createDefaultChannelMapping(0);
  EXPECT_TRUE(format.channelMapping.empty());
  EXPECT_TRUE(format.speakerDescriptions.empty());
}

TEST(AudioFormatTest, NegativeChannelCountThrowsAndChangesNothing) {
  AudioFormat format;
  format.createDefaultChannelMapping(2);
  // -1 reaches a size that std::length_error rejects before anything is changed, so the earlier L
  // R layout stays.
  EXPECT_THROW(format.createDefaultChannelMapping(-1), std::length_error);
  EXPECT_EQ(shortNames(format), "L R");
}

TEST(AudioFormatTest, EqualityComparesRateAndIdsOnly) {
  auto make = [](double rate, std::vector<SpeakerId> ids) {
    AudioFormat format;
    // These formats have ids but no descriptions. Equality still holds, which shows the
    // descriptions are not compared.
    format.channelMapping = std::move(ids);  // no descriptions at all
    format.sampleRate = rate;
    return format;
  };
  AudioFormat stereo;
  stereo.createDefaultChannelMapping(2);
  stereo.sampleRate = 44100;
  const double nan = std::nan("");
  struct Case {
    AudioFormat other;
    bool equal;
    const char* what;
  };
  const Case cases[] = {
      {make(44100, {Left, Right}), true, "same ids and rate, no descriptions"},
      {make(48000, {Left, Right}), false, "other rate"},
      {make(44100, {Right, Left}), false, "other order"},
      {make(44100, {Left}), false, "fewer channels"},
      {make(44100, {Left, Right, Center}), false, "more channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stereo == c.other, c.equal);
    EXPECT_EQ(stereo != c.other, !c.equal);
  }
  // A NaN rate makes a format unequal to itself, so the rate is compared as a plain floating-point
  // value.
  const AudioFormat withNaN = make(nan, {Left, Right});
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_EQ(AudioFormat(), AudioFormat());
}

}  // namespace
}  // namespace orvan
