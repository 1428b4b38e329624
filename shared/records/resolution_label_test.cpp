#include "shared/records/resolution_label.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumivar {
namespace {

TEST(ResolutionLabel, NamesExactRatiosAndSpellsOutTheRest) {
    const struct {
        int64_t width;
        int64_t height;
        const char* label;
    } cases[] = {
        {1920, 1080, "1080p 16:9"},
        {1280, 720, "720p 16:9"},
        {3840, 2160, "2160p 16:9"},
        {1920, 1200, "1200p 16:10"},
        {640, 480, "480p 4:3"},
        {1920, 1440, "1440p 4:3"},
        // Portrait sizes, near misses and square sizes have no ratio name.
        {1080, 1920, "1080 x 1920"},
        {854, 480, "854 x 480"},
        {1000, 1000, "1000 x 1000"},
        // No thousands grouping.
        {12345678, 1, "12345678 x 1"},
        // A zero height matches no ratio instead of dividing by zero.
        {1920, 0, "1920 x 0"},
        {0, 0, "0 x 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(resolutionLabel(c.width, c.height), c.label);
    }
}

}  // namespace
}  // namespace lumivar
