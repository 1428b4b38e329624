/*
 * Tests the two rules of Settings that are easy to break: which fields count for equality, and
 * when the kept active format is looked up again. The helpers build a small two-lens phone, and
 * the table tests change or configure one record per case. A field added to Settings needs its own
 * row in the equality table, since nothing here would notice its absence.
 */
#include "shared/records/settings.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumivar {
namespace {

Camera::Format format(int64_t width, int64_t height, double maxFPS) {
    // Zoom range and lowest frame rate are fixed, so two formats of the same size can differ only
    // in their top frame rate.
    return {4.0, 1.0, {1.0, maxFPS}, {width, height}};
}

Camera lens(const char* name, std::vector<Camera::Format> formats) {
    Camera camera;
    camera.name = name;
    camera.type.name = "wide";
    camera.availableFormats = std::move(formats);
    camera.position = Camera::positionBack;
    return camera;
}

Settings phone() {
    Settings settings;
    settings.name = "Phone";
    settings.availableCameras = {lens("Back", {format(1920, 1080, 60)}),
                                 lens("Front", {format(1280, 720, 30)})};
    // The setter takes its lens by value, so the active lens is a copy. Later edits to
    // availableCameras do not reach it, and the camera cases below change that list alone.
    settings.setActiveLens(settings.availableCameras[0]);
    return settings;
}

TEST(SettingsEquality, IgnoresNameAndTheKeptFormatButNoOtherField) {
    const struct {
        const char* name;
        std::function<void(Settings&)> change;
        bool equal;
    } cases[] = {
        {"nothing", [](Settings&) {}, true},
        {"name", [](Settings& s) { s.name = "Other"; }, true},
        {"active format computed", [](Settings& s) { (void)s.activeFormat(); }, true},
        {"isCameraEnabled", [](Settings& s) { s.isCameraEnabled = true; }, false},
        {"isMicrophoneEnabled", [](Settings& s) { s.isMicrophoneEnabled = true; }, false},
        {"isFlashEnabled", [](Settings& s) { s.isFlashEnabled = true; }, false},
        {"no active lens", [](Settings& s) { s.setActiveLens(std::nullopt); }, false},
        {"another active lens", [](Settings& s) { s.setActiveLens(s.availableCameras[1]); }, false},
        {"active lens with another position",
         [](Settings& s) {
             // activeLens() gives read-only access, so the lens is copied, changed and set again,
             // which also drops the kept format.
             auto changed = *s.activeLens();
             changed.position = Camera::positionFront;
             s.setActiveLens(changed);
         },
         false},
        {"activeResolution",
         [](Settings& s) {
             s.setActiveResolution({1280, 720});
         },
         false},
        {"activeFPS", [](Settings& s) { s.activeFPS = 60; }, false},
        {"isMirrored", [](Settings& s) { s.isMirrored = true; }, false},
        {"zoomLevel", [](Settings& s) { s.zoomLevel = 2; }, false},
        {"isCameraAvailable", [](Settings& s) { s.isCameraAvailable = true; }, false},
        {"isMicrophoneAvailable", [](Settings& s) { s.isMicrophoneAvailable = true; }, false},
        {"a format of a camera",
         [](Settings& s) { s.availableCameras[1].availableFormats[0].maxZoom = 9; }, false},
        {"camera order",
         [](Settings& s) { std::swap(s.availableCameras[0], s.availableCameras[1]); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings changed = phone();
        c.change(changed);
        // Compared in both directions, because an operator that looked at one side only could pass
        // one of them.
        EXPECT_EQ(changed == phone(), c.equal);
        EXPECT_EQ(phone() == changed, c.equal);
    }
}

TEST(SettingsEquality, TwoRecordsWithoutActiveLensAreEqual) {
    EXPECT_TRUE(Settings{} == Settings{});
}

TEST(SettingsActiveFormat, FirstFormatOfTheActiveLensWithTheActiveResolution) {
    // The two 1920 x 1080 formats differ in frame rate, 60 and then 30, so the result shows which
    // one was picked.
    const Camera twoOf1080 =
        lens("Back", {format(1280, 720, 120), format(1920, 1080, 60), format(1920, 1080, 30)});
    const struct {
        const char* name;
        std::optional<Camera> activeLens;
        Camera::Format::Resolution resolution;
        std::optional<Camera::Format> expected;
    } cases[] = {
        {"no active lens", std::nullopt, {1920, 1080}, std::nullopt},
        {"the first of two formats of that size", twoOf1080, {1920, 1080}, format(1920, 1080, 60)},
        {"another size", twoOf1080, {1280, 720}, format(1280, 720, 120)},
        {"a size the lens lacks", twoOf1080, {640, 480}, std::nullopt},
        {"same width, other height", twoOf1080, {1920, 720}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.setActiveLens(c.activeLens);
        settings.setActiveResolution(c.resolution);
        // This is the first read of the record, so the format comes from a search and not from an
        // earlier result.
        EXPECT_EQ(settings.activeFormat(), c.expected);
    }
}

TEST(SettingsActiveFormat, RecomputedAfterTheLensOrTheResolutionChanges) {
    Settings settings = phone();
    // This read also fills the cache. Without it, the checks below would pass even if the setters
    // forgot to drop the kept format.
    ASSERT_EQ(settings.activeFormat(), format(1920, 1080, 60));

    settings.setActiveResolution({1280, 720});
    // The back lens has only 1920 x 1080, so a stale format would show here.
    EXPECT_EQ(settings.activeFormat(), std::nullopt);

    settings.setActiveLens(settings.availableCameras[1]);
    // The resolution is still 1280 x 720, which the front lens does have. The none kept by the
    // previous read must be dropped as well.
    EXPECT_EQ(settings.activeFormat(), format(1280, 720, 30));

    settings.setActiveLens(std::nullopt);
    EXPECT_EQ(settings.activeFormat(), std::nullopt);
}

}  // namespace
}  // namespace lumivar
