/*
 * Checks the record a simulated phone starts with and how requests change it. The first two tests
 * look at makeSimulatedSettings(), with and without a chosen clip size, and one of them sends the
 * record through its JSON form. The last runs a table of cases through applyRequestedSettings():
 * each edits a copy of the phone's settings, applies it and checks the outcome. After every case
 * the active format and frame rate must still fit together.
 */
#include "tools/phone/model/phone_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "shared/records/record_json.h"

namespace lumivar::phone {
namespace {

// 640x360 is in none of the built-in format tables, so each lens must have gained it, and at the
// front of its list.
TEST(PhoneSettings, AReplayingPhoneTellsItsClipsSizeAsTheChosenOneAndEveryLensListsIt) {
    const auto settings = makeSimulatedSettings("Replay", Camera::Format::Resolution{640, 360});
    EXPECT_EQ(settings->activeResolution(), (Camera::Format::Resolution{640, 360}));
    for (const Camera& lens : settings->availableCameras) {
        SCOPED_TRACE(lens.name);
        EXPECT_EQ(lens.availableFormats.front().resolution, (Camera::Format::Resolution{640, 360}));
    }
    // Fails if the active lens were set without the added size, since no format would then match
    // the active resolution.
    ASSERT_TRUE(settings->activeFormat());
    // A size a lens already lists is not listed twice.
    const auto listed = makeSimulatedSettings("Replay", Camera::Format::Resolution{640, 480});
    // Compared with a phone that has no chosen size rather than with a fixed number, so the format
    // table can grow without breaking this.
    EXPECT_EQ(listed->availableCameras.front().availableFormats.size(),
              makeSimulatedSettings("Live")->availableCameras.front().availableFormats.size());
}

TEST(PhoneSettings, SimulatedPhoneReportsThreeLensesWithRealisticFormats) {
    const auto settings = makeSimulatedSettings("Test Phone");
    // What the computer reads is what it gets: the record survives its own JSON form.
    const auto read = decodeSettings(encodeJSON(*settings));
    // Stops here on a failed decode, because the lines below dereference the result.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->name, "Test Phone");
    EXPECT_TRUE(read->isCameraEnabled);
    EXPECT_TRUE(read->isCameraAvailable);
    ASSERT_EQ(read->availableCameras.size(), 3u);
    // A set, so the two back lenses fall together: three lenses give two positions.
    std::set<int64_t> positions;
    for (const Camera& lens : read->availableCameras) {
        SCOPED_TRACE(lens.name);
        positions.insert(lens.position);
        ASSERT_FALSE(lens.availableFormats.empty());
        // These two checks fix the order of every format table, smallest size first and largest
        // last.
        EXPECT_EQ(lens.availableFormats.front().resolution, (Camera::Format::Resolution{640, 480}));
        EXPECT_EQ(lens.availableFormats.back().resolution,
                  (Camera::Format::Resolution{3840, 2160}));
        EXPECT_TRUE(lens.defaultFormat().has_value());
    }
    EXPECT_EQ(positions, (std::set<int64_t>{Camera::positionBack, Camera::positionFront}));
    EXPECT_TRUE(read->availableCameras[0].isFlashAvailable);
    ASSERT_TRUE(read->activeFormat().has_value());
    EXPECT_TRUE(read->activeFormat()->frameRateRange.contains(read->activeFPS));
}

// The phone starts on the back wide lens at 1920x1080 and 30 frames/s, so a case that leaves lens
// and size alone is measured against that format: 1 to 60 frames/s, zoom 1 to 16.
TEST(PhoneSettings, RequestsAreTakenOnlyAsFarAsTheLensesAllow) {
    const auto phone = makeSimulatedSettings("Phone");
    const Camera& back = phone->availableCameras[0];
    const Camera& ultraWide = phone->availableCameras[1];
    const Camera& front = phone->availableCameras[2];

    // edit turns a copy of the phone's settings into the request; check looks at what
    // applyRequestedSettings() made of it. The name shows up in failure messages.
    struct Case {
        const char* name;
        std::function<void(Settings&)> edit;
        std::function<void(const Settings&)> check;
    };
    const Case cases[] = {
        {"front lens at 720p 60 is taken",
         [&](Settings& s) {
             // The front lens lists 1280x720 at up to 60 frames/s, so 60 sits on the upper end and
             // must come through unchanged.
             s.setActiveLens(front);
             s.setActiveResolution({1280, 720});
             s.activeFPS = 60;
             s.isMirrored = true;
         },
         [&](const Settings& s) {
             EXPECT_EQ(s.activeLens()->name, front.name);
             EXPECT_EQ(s.activeResolution(), (Camera::Format::Resolution{1280, 720}));
             EXPECT_EQ(s.activeFPS, 60);
             EXPECT_TRUE(s.isMirrored);
         }},
        {"unknown lens keeps the current one",
         [&](Settings& s) {
             // Differs from the back lens in its name alone, which shows that the name decides
             // whether a lens is known.
             Camera stranger = back;
             stranger.name = "Periscope";
             s.setActiveLens(stranger);
         },
         [&](const Settings& s) { EXPECT_EQ(s.activeLens()->name, back.name); }},
        {"a lens is the phone's own record, not the computer's copy",
         [&](Settings& s) {
             // Keeps the name but changes the rest. Comparing the whole record afterwards proves
             // that the name only serves to find the phone's own lens.
             Camera altered = ultraWide;
             altered.availableFormats = {};
             altered.isFlashAvailable = true;
             s.setActiveLens(altered);
         },
         [&](const Settings& s) { EXPECT_EQ(*s.activeLens(), ultraWide); }},
        {"resolution the lens lacks gives its default format",
         [&](Settings& s) {
             // No lens lists this size, so the back lens falls back to its default format.
             s.setActiveResolution({100000, 100000});
         },
         [&](const Settings& s) {
             EXPECT_EQ(s.activeResolution(), (Camera::Format::Resolution{1920, 1080}));
         }},
        {"frame rate above the range is brought down", [&](Settings& s) { s.activeFPS = 1000; },
         [&](const Settings& s) { EXPECT_EQ(s.activeFPS, 60); }},
        {"NaN frame rate becomes the lowest",
         [&](Settings& s) { s.activeFPS = std::numeric_limits<double>::quiet_NaN(); },
         [&](const Settings& s) { EXPECT_EQ(s.activeFPS, 1); }},
        {"zoom below the range is brought up", [&](Settings& s) { s.zoomLevel = 0.1; },
         [&](const Settings& s) { EXPECT_EQ(s.zoomLevel, 1.0); }},
        {"zoom above the range is brought down", [&](Settings& s) { s.zoomLevel = 99; },
         [&](const Settings& s) { EXPECT_EQ(s.zoomLevel, 16.0); }},
        {"torch on a lens without one stays off",
         [&](Settings& s) {
             // The current lens has a torch and the requested one has none, so this also shows
             // that the newly chosen lens decides.
             s.setActiveLens(front);
             s.isFlashEnabled = true;
         },
         [&](const Settings& s) { EXPECT_FALSE(s.isFlashEnabled); }},
        {"torch on the back lens is taken", [&](Settings& s) { s.isFlashEnabled = true; },
         [&](const Settings& s) { EXPECT_TRUE(s.isFlashEnabled); }},
        {"camera off is taken", [&](Settings& s) { s.isCameraEnabled = false; },
         [&](const Settings& s) { EXPECT_FALSE(s.isCameraEnabled); }},
        {"the phone's name, lenses and abilities stay its own",
         [&](Settings& s) {
             s.name = "the computer's idea";
             // Must not matter, because the lens is looked up in the phone's current list and not
             // in the requested one.
             s.availableCameras.clear();
             s.isCameraAvailable = false;
             // Claiming a microphone must not allow enabling it: the request is combined with the
             // phone's own flag, which is false.
             s.isMicrophoneAvailable = true;
             s.isMicrophoneEnabled = true;
         },
         [&](const Settings& s) {
             EXPECT_EQ(s.name, "Phone");
             EXPECT_EQ(s.availableCameras, phone->availableCameras);
             EXPECT_TRUE(s.isCameraAvailable);
             EXPECT_FALSE(s.isMicrophoneAvailable);
             EXPECT_FALSE(s.isMicrophoneEnabled);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so no edit leaks into the next one.
        Settings requested = *phone;
        c.edit(requested);
        const auto applied = applyRequestedSettings(*phone, requested);
        ASSERT_NE(applied, nullptr);
        c.check(*applied);
        // Whatever was asked, the phone ends up in one of its own formats.
        ASSERT_TRUE(applied->activeFormat().has_value());
        // Holds for the untouched 30 frames/s as well as for the rates that were clamped.
        EXPECT_TRUE(applied->activeFormat()->frameRateRange.contains(applied->activeFPS));
    }
}

}  // namespace
}  // namespace lumivar::phone
