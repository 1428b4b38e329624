/*
 * Feeds one DroppedFrameReport a sequence of totals and checks the line, or its absence, after
 * each.
 */
#include "companion/dropped_frame_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumivar {
namespace {

TEST(DroppedFrameReport, ALineOnlyWhenTheCountGrew) {
    struct Step {
        uint64_t total;
        std::optional<std::string> line;
    };
    // The order matters, since each line counts from the total before it: 31 after 1 reports 30.
    // The 4 is below 31, so counting restarts and all 4 are new; the largest total then reports
    // itself less 4.
    const Step steps[] = {
        {0, std::nullopt},
        {1, "1 video frame dropped waiting for the UI thread (1 since start)"},
        {1, std::nullopt},
        {31, "30 video frames dropped waiting for the UI thread (31 since start)"},
        {31, std::nullopt},
        // A new link counts from zero again.
        {4, "4 video frames dropped waiting for the UI thread (4 since start)"},
        {UINT64_MAX,
         "18446744073709551611 video frames dropped waiting for the UI thread "
         "(18446744073709551615 since start)"},
    };
    DroppedFrameReport report;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.total);
        EXPECT_EQ(report.lineFor(step.total), step.line);
    }
}

}  // namespace
}  // namespace lumivar
