/*
 * Checks the exact wording of both text functions through tables of cases, each run in a loop that
 * names the failing case. One set of formats, built by phoneFormats, serves both tests, so its
 * order of encodings and sizes is part of what the expected strings fix.
 */
#include "tools/camera/pipewire/link_refusal.h"

#include <gtest/gtest.h>

namespace lumivar {
namespace {

using Encoding = NodeFormat::Encoding;

// What the service offers for a 1080p phone at 30 fps: the raw layouts at the common sizes up to
// the phone's, and H.264 at the phone's size alone.
std::vector<NodeFormat> phoneFormats() {
    // Gives ten formats: three raw encodings times three sizes, plus one for H.264. The sizes run
    // from largest to smallest, and the expected texts list them in that order.
    std::vector<NodeFormat> formats;
    for (const Encoding encoding : {Encoding::i420, Encoding::nv12, Encoding::yuy2}) {
        for (const auto& [width, height] :
             std::vector<std::pair<int, int>>{{1920, 1080}, {1280, 720}, {640, 480}}) {
            formats.push_back({encoding, width, height, 30, 1});
        }
    }
    formats.push_back({Encoding::h264, 1920, 1080, 30, 1});
    return formats;
}

// Covers the empty list, a single format, merging of encodings with equal sizes, removal of
// repeated sizes and naming of several rates. In the last case I420 has two sizes and YUY2 only
// one of them, so they are not merged, though their formats are interleaved.
TEST(DescribeFormats, GroupsEncodingsBySizesAndNamesTheRates) {
    struct Case {
        const char* name;
        std::vector<NodeFormat> formats;
        std::string expected;
    };
    const Case cases[] = {
        {"none", {}, "no formats"},
        {"one", {{Encoding::i420, 640, 480, 30, 1}}, "I420 at 640x480; at 30 fps"},
        {"the service's formats for a 1080p phone", phoneFormats(),
         "I420, NV12 and YUY2 at 1920x1080, 1280x720 or 640x480; H.264 at 1920x1080; at 30 fps"},
        {"a size repeated at another rate is named once, and both rates are",
         {{Encoding::nv12, 1280, 720, 30, 1}, {Encoding::nv12, 1280, 720, 30000, 1001}},
         "NV12 at 1280x720; at 30 fps or 29.97 fps"},
        {"encodings with other sizes stay apart",
         {{Encoding::i420, 640, 480, 25, 1},
          {Encoding::yuy2, 640, 360, 25, 1},
          {Encoding::i420, 640, 360, 25, 1}},
         "I420 at 640x480 or 640x360; YUY2 at 640x360; at 25 fps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeFormats(c.formats), c.expected);
    }
}

// The two format errors differ in case, "formats" and "Format", so both must match for the list to
// appear. The empty error must give the fallback reason and no list.
TEST(LinkRefusal, AFormatFailureListsWhatIsOfferedAndAnyOtherFailureIsGivenAsItIs) {
    struct Case {
        const char* linkError;
        std::string expected;
    };
    const std::string offered =
        "I420, NV12 and YUY2 at 1920x1080, 1280x720 or 640x480; H.264 at 1920x1080; at 30 fps";
    // Link errors as PipeWire words them.
    const Case cases[] = {
        {"no more input formats",
         "Lumivar offers no format this consumer accepts (no more input formats); it offers " +
             offered},
        {"Format negotiation failed",
         "Lumivar offers no format this consumer accepts (Format negotiation failed); it offers " +
             offered},
        {"Buffer allocation failed",
         "Lumivar cannot stream to this consumer (Buffer allocation failed)"},
        {"", "Lumivar cannot stream to this consumer (the link failed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkError);
        EXPECT_EQ(linkRefusal("Lumivar", phoneFormats(), c.linkError), c.expected);
    }
}

}  // namespace
}  // namespace lumivar
