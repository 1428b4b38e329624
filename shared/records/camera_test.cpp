/*
 * Runs the choice of a default format over a table of format lists, covering list order,
 * duplicates, a portrait size and an empty list.
 */
#include "shared/records/camera.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivar {
namespace {

// maxZoom tells apart two formats of one size: without 2.0 and 3.0, the duplicate row could not
// show which of the two came back.
Camera::Format format(int64_t width, int64_t height, double maxZoom = 1.0) {
    return {maxZoom, 1.0, {1.0, 30.0}, {width, height}};
}

TEST(CameraDefaultFormat, Prefers1080pThen720pThenTheFirstFormat) {
    const struct {
        const char* name;
        std::vector<Camera::Format> formats;
        std::optional<Camera::Format> expected;
    } cases[] = {
        {"1080p wherever it is listed",
         {format(640, 480), format(1280, 720), format(1920, 1080)},
         format(1920, 1080)},
        {"the first of two 1080p formats",
         {format(1920, 1080, 2.0), format(1920, 1080, 3.0)},
         format(1920, 1080, 2.0)},
        {"720p without 1080p", {format(640, 480), format(1280, 720)}, format(1280, 720)},
        {"portrait 1080 x 1920 is not 1080p",
         {format(1080, 1920), format(1280, 720)},
         format(1280, 720)},
        {"the first format otherwise", {format(3840, 2160), format(640, 480)}, format(3840, 2160)},
        {"none without formats", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera;
        camera.availableFormats = c.formats;
        // Compares whole optionals, so one check covers both a format, field by field, and the
        // empty result.
        EXPECT_EQ(camera.defaultFormat(), c.expected);
    }
}

}  // namespace
}  // namespace lumivar
