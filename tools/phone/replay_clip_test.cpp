/*
 * Checks the cutting of streams byte for byte against hand-made units, the errors of loading, and
 * the picture size of a clip that was really encoded. The hand-made units suffice for cutting,
 * which looks at unit types and one slice bit, but not for the picture size, which needs parameter
 * sets that parse.
 */
#include "tools/phone/replay_clip.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/video/testing/h264_encoder.h"

namespace lumivar::phone {
namespace {

using Bytes = std::vector<uint8_t>;

// Hand-made units; only their header bytes and, for slices, the first_mb_in_slice bit matter.
const Bytes sps = {0x67, 0x42, 0xC0, 0x1E};
const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes delimiter = {0x09, 0xF0};
const Bytes idr = {0x65, 0x88, 0x84};          // first_mb_in_slice 0 (leading 1 bit)
const Bytes nonIdr = {0x41, 0x9A, 0x02};       // first_mb_in_slice 0
const Bytes secondSlice = {0x41, 0x1A, 0x04};  // first_mb_in_slice not 0: same picture

// Joins units into an Annex B stream. By default a zero byte goes before each 0 0 1, so
// stream({delimiter}) is 0 0 0 1 09 F0; with shortCodes it is 0 0 1 09 F0.
Bytes stream(std::initializer_list<Bytes> units, bool shortCodes = false) {
    Bytes out;
    for (const Bytes& unit : units) {
        if (!shortCodes) {
            out.push_back(0);
        }
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The form expected of results: four-byte start codes, whichever length the input used.
Bytes longForm(std::initializer_list<Bytes> units) {
    return stream(units);
}

TEST(ReplayClip, CutsAccessUnitsAndGivesEachTheParameterSets) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"parameter sets once, then three pictures",
         stream({sps, pps, idr, nonIdr, nonIdr}, true),
         {longForm({sps, pps, idr}), longForm({sps, pps, nonIdr}), longForm({sps, pps, nonIdr})}},
        {"delimiters start pictures and are left out",
         stream({delimiter, sps, pps, idr, delimiter, nonIdr}),
         {longForm({sps, pps, idr}), longForm({sps, pps, nonIdr})}},
        {"two slices of one picture stay together",
         stream({sps, pps, nonIdr, secondSlice, nonIdr}),
         {longForm({sps, pps, nonIdr, secondSlice}), longForm({sps, pps, nonIdr})}},
        {"pictures before the parameter sets are skipped",
         stream({nonIdr, sps, pps, idr}),
         {longForm({sps, pps, idr})}},
        {"no parameter sets at all", stream({idr, nonIdr}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitIntoAccessUnits(c.input).accessUnits, c.expected);
    }
}

TEST(ReplayClip, MissingOrEmptyFileIsAnError) {
    const auto missing = loadReplayClip("/nonexistent/clip.h264");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("cannot open"), std::string::npos);
    // /dev/null can be opened, so this gets past the first check in loadReplayClip. Only the
    // presence of a message is asserted, not which one.
    const auto empty = loadReplayClip("/dev/null");
    ASSERT_FALSE(empty.has_value());
    EXPECT_FALSE(empty.error().empty());
}

TEST(ReplayClip, ThePictureSizeIsTheFirstSPSs) {
    lumivar::testing::EncoderSettings settings;
    settings.width = 320;
    // Both sizes are whole macroblocks (20 and 11 times 16), so no cropping is involved in the
    // result.
    settings.height = 176;
    settings.frames = 2;
    Bytes encoded;
    // The encoder returns separate pieces; they are joined because the splitter takes one
    // contiguous stream.
    for (const auto& unit : lumivar::testing::encodeH264Clip(settings)) {
        encoded.insert(encoded.end(), unit.begin(), unit.end());
    }
    const auto size = pictureSize(splitIntoAccessUnits(encoded));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 320);
    EXPECT_EQ(size->height, 176);
    EXPECT_FALSE(pictureSize(ReplayClip{}));
    // Splitting accepts these units, so the failure comes from pictureSize itself.
    EXPECT_FALSE(pictureSize(splitIntoAccessUnits(stream({sps, pps, idr}, true))))
        << "hand-made parameter sets that do not parse";
}

}  // namespace
}  // namespace lumivar::phone
