/*
 * Checks the report texts word for word with tables of cases, each run under its name so that a
 * failure tells which one broke. The figures are built by hand, so no stream or clock is involved.
 * Texts that may be absent are compared as optionals, which tells "no line" from an empty one.
 */
#include "tools/camera/host/recording_report.h"

#include <gtest/gtest.h>

namespace lumivar {
namespace {

// Coded frames, seconds since the start, and the latest picture size.
StreamFigures figures(uint64_t frames, double seconds, int32_t width = 0, int32_t height = 0) {
    // The fields not named here keep their defaults, which the summary test relies on for its zero
    // black pictures and drops.
    return {.frames = frames, .seconds = seconds, .width = width, .height = height};
}

TEST(RecordingReport, NamesThePictureSizeThePhoneSendsOnceVideoFlows) {
    const struct Case {
        const char* name;
        StreamFigures figures;
        int32_t currentWidth;
        int32_t currentHeight;
        std::optional<std::string> line;
    } cases[] = {
        {"before the first frame", figures(0, 1), 960, 720, std::nullopt},
        {"the size of the current format", figures(30, 1, 960, 720), 960, 720,
         "video from the phone: 960x720"},
        {"another size than the current format", figures(30, 1, 640, 480), 960, 720,
         "video from the phone: 640x480 (the camera's current format is 960x720)"},
        {"no current format known", figures(30, 1, 640, 480), 0, 0,
         "video from the phone: 640x480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(videoSizeLine(c.figures, c.currentWidth, c.currentHeight), c.line);
    }
}

TEST(RecordingReport, SaysWhyARunEndsWithoutWhatItWasAskedFor) {
    const struct Case {
        const char* name;
        StreamFigures figures;
        bool anOutputTookNothing;
        std::optional<std::string> text;
    } cases[] = {
        {"no video in whole seconds", figures(0, 3.0004), false, "no phone sent video within 3 s"},
        {"no video, stopped early", figures(0, 1.26), false, "no phone sent video within 1.3 s"},
        {"no video, an output asked for", figures(0, 2), true, "no phone sent video within 2 s"},
        {"video no output could start at", figures(12, 2), true,
         "recorded nothing: none of the 12 frames that came within 2 s could start a recording "
         "(no IDR picture)"},
        {"video recorded", figures(60, 2), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortfallText(c.figures, c.anOutputTookNothing), c.text);
    }
}

TEST(RecordingReport, TheSummaryNamesEveryFileWrittenAndWhatAReaderLeftUnread) {
    const StreamFigures run = figures(60, 2, 640, 480);
    // The part shared by the cases; 60 frames in 2 s make the average 30.0. Only the lines after
    // it depend on the files and the unread count.
    const std::string common =
        "frames:          60\n"
        "duration:        2.0 s\n"
        "average fps:     30.0\n"
        "picture size:    640x480\n"
        "black pictures:  0\n"
        "drops:           0\n";
    const struct Case {
        const char* name;
        std::vector<std::filesystem::path> files;
        std::optional<uint64_t> unread;
        std::string tail;
    } cases[] = {
        {"nothing written", {}, std::nullopt, "file:            none\n"},
        {"an MP4 that went on in a second file and the raw stream",
         {"a.mp4", "a-2.mp4", "a.h264"},
         0,
         "unread frames:   0\n"
         "file:            a.mp4\n"
         "file:            a-2.mp4\n"
         "file:            a.h264\n"},
        {"a player that paused", {}, 41, "unread frames:   41\nfile:            none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summaryText(run, c.files, c.unread), common + c.tail);
    }
}

}  // namespace
}  // namespace lumivar
