/*
 * Drives the H.264 test encoder and checks both what it puts out and what it refuses. The first
 * test asks for one picture at a time and takes each result apart with splitAnnexB; the second
 * bends one setting per case and expects H264Encoder::create and encodeH264Clip to refuse it
 * alike. Both run tables of named cases, and SCOPED_TRACE adds the name to a failure message.
 */
#include "shared/video/testing/h264_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/video/annex_b.h"
#include "shared/video/nal_unit_type.h"

namespace lumivar::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Every 00 00 01 in the message is the tail of 00 00 00 01: the computer's side finds units
// behind four-byte start codes only.
bool onlyFourByteStartCodes(const Bytes& unit) {
    // Written as i + 2 < size() because size() - 2 would wrap around for an empty or one-byte
    // unit.
    for (size_t i = 0; i + 2 < unit.size(); ++i) {
        // In 00 00 00 01 the match is at i = 1 with a zero before it, so it passes; in 65 00 00 01
        // the byte before is 65, so it fails. A match at i = 0 has no room for the fourth byte.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (i == 0 || unit[i - 1] != 0)) {
            return false;
        }
    }
    // The loop finds nothing wrong in bytes without a start code, so the unit must also begin with
    // one.
    return unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1;
}

// Live video as the simulator makes it: every picture comes out at once as one access unit with
// its parameter sets in front and one slice, IDR where asked for and at every interval.
TEST(H264EncoderTest, EachLivePictureIsOneAccessUnitInThePhonesForm) {
    struct Step {
        bool forceKeyframe;
        bool idr;
    };
    struct Case {
        const char* name;
        int keyframeInterval;
        std::vector<Step> steps;
    };
    // Picture 0 is IDR without being asked for. With interval 60 only the request at picture 3
    // gives another; with interval 3, pictures 3 and 6 do.
    const Case cases[] = {
        {"keyframes on request",
         60,
         {{false, true}, {false, false}, {false, false}, {true, true}, {false, false}}},
        {"a keyframe every third picture",
         3,
         {{false, true},
          {false, false},
          {false, false},
          {false, true},
          {false, false},
          {false, false},
          {false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderSettings settings;
        settings.width = 320;
        settings.height = 240;
        settings.preset = "ultrafast";
        settings.tune = "zerolatency";
        settings.keyframeInterval = c.keyframeInterval;
        auto created = H264Encoder::create(settings);
        ASSERT_TRUE(created.has_value()) << created.error();
        const auto encoder = std::move(created).value();
        ASSERT_NE(encoder, nullptr);
        for (size_t n = 0; n < c.steps.size(); ++n) {
            SCOPED_TRACE("picture " + std::to_string(n));
            const std::vector<Bytes> out = encoder->encodeNext(c.steps[n].forceKeyframe);
            // Fatal, because front() below needs an element; an encoder that held pictures back
            // would give none here.
            ASSERT_EQ(out.size(), 1u) << encoder->error();
            const Bytes& accessUnit = out.front();
            EXPECT_TRUE(onlyFourByteStartCodes(accessUnit));
            const std::vector<AnnexBUnit> units = splitAnnexB(accessUnit);
            // SPS, PPS and one slice make three; more is allowed, since other units may stand
            // between the parameter sets and the slice.
            ASSERT_GE(units.size(), 3u);
            EXPECT_EQ(units[0].type, kNALUTypeSPS);
            EXPECT_EQ(units[1].type, kNALUTypePPS);
            int slices = 0;
            for (const AnnexBUnit& unit : units) {
                slices += isSliceType(unit.type);
            }
            EXPECT_EQ(slices, 1);
            EXPECT_TRUE(isSliceType(units.back().type)) << "the slice comes last";
            EXPECT_EQ(isIdrAccessUnit(accessUnit), c.steps[n].idr);
        }
        EXPECT_EQ(encoder->error(), "");
    }
}

TEST(H264EncoderTest, RefusesWhatItCannotEncode) {
    struct Case {
        const char* name;
        void (*edit)(EncoderSettings&);
    };
    const Case cases[] = {
        {"odd width", [](EncoderSettings& s) { s.width = 321; }},
        {"odd height", [](EncoderSettings& s) { s.height = 241; }},
        {"tiny", [](EncoderSettings& s) { s.width = s.height = 8; }},
        {"zero rate", [](EncoderSettings& s) { s.framesPerSecond = 0; }},
        {"rate above 1000", [](EncoderSettings& s) { s.framesPerSecond = 1001; }},
        {"negative keyframe interval", [](EncoderSettings& s) { s.keyframeInterval = -1; }},
        {"unknown preset", [](EncoderSettings& s) { s.preset = "warp-speed"; }},
        {"unknown pixel format", [](EncoderSettings& s) { s.pixelFormat = "yuv999p"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderSettings settings;
        settings.width = 320;
        settings.height = 240;
        // Runs after the valid size is set, so each case differs from it in its own setting alone.
        c.edit(settings);
        const auto created = H264Encoder::create(settings);
        ASSERT_FALSE(created.has_value());
        EXPECT_FALSE(created.error().empty());
        // create returns its reason as a value, while encodeH264Clip throws.
        EXPECT_THROW((void)encodeH264Clip(settings), std::runtime_error);
    }
}

}  // namespace
}  // namespace lumivar::testing
