/*
 * Runs the menu actions against simulated phones and compares the messages the phones are sent, in
 * order, with the expected ones. Most tests are tables of cases that go through one runner: it
 * sets up the phones, forgets what that recorded, performs the action and then looks at the
 * messages and, where asked, at the settings last sent. Reading frame rates and raising
 * applications need no phone, so those tests call the functions directly and compare results.
 */
#include "companion/menu_item_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/testing/phone_states.h"

namespace lumivar {
namespace {

using testing::format;
using testing::lens;
using testing::phoneSettings;
using testing::PhoneStates;

// The last two numbers of a format bound its frame rate, so this lens reaches 60 at 1920x1080 and
// 120 at 1280x720. The flag after the formats gives it a torch, which the front lens lacks.
const Camera backLens = lens("Back", {format(1920, 1080, 1, 60), format(1280, 720, 1, 120)}, true);
// The 640x480 format exists on this lens alone, so its label means nothing while the back lens is
// active.
const Camera frontLens = lens("Front", {format(1920, 1080, 1, 30), format(640, 480, 1, 30)}, false,
                              Camera::positionFront);

// Phone A ("Alpha", active) with a back and a front lens, phone B ("Beta").
void twoPhones(PhoneStates& s) {
    // The order matters: the phone connected first becomes the active one, and the lens listed
    // first is its active lens. The cases that choose "Alpha" or "Back" and expect no message rest
    // on this.
    s.connect("A", phoneSettings("Alpha", {backLens, frontLens}));
    s.connect("B", phoneSettings("Beta", {backLens}));
}

// One row of a table. An empty sends is an expectation too: the action must send nothing at all.
struct Case {
    const char* name;
    std::function<void(PhoneStates&)> arrange;
    std::function<void(MacDeviceController&)> act;
    // What the phones are sent, in order.
    std::vector<std::string> sends;
    // Checked on the settings last sent, when there are any.
    std::function<void(const Settings&)> check = {};
};

// Each case gets its own PhoneStates, so no case sees the phones or settings another one left
// behind.
void run(const Case& c) {
    SCOPED_TRACE(c.name);
    PhoneStates states;
    c.arrange(states);
    // Whatever was recorded while the phones connected is dropped, so that the comparison and the
    // check below see the effect of the action alone.
    states.log->clear();
    states.channel->payloads.clear();
    c.act(states.controller());
    EXPECT_EQ(states.sends(), c.sends);
    if (c.check) {
        const auto sent = states.lastSentSettings();
        // Stops before an empty result is dereferenced. ASSERT_TRUE returns from this function
        // only, so the caller's loop still runs the remaining cases.
        ASSERT_TRUE(sent);
        c.check(*sent);
    }
}

// Leaves the controller without an active device, the state in which the actions must return
// without touching any settings.
const auto noPhone = [](PhoneStates&) {};

// A switch takes two messages in a fixed order: the old phone is told it is inactive before the
// new one is told it is active. Choosing the active phone, or a name no phone has, sends neither.
TEST(MenuItemActions, DeviceChoice) {
    using menu_item_actions::deviceDidChange;
    const Case cases[] = {
        {"another phone's name makes it active",
         twoPhones,
         [](auto& c) { deviceDidChange(c, "Beta"); },
         {"A <- state(active=false, video=false)", "B <- state(active=true, video=false)"}},
        {"the active phone's name does nothing",
         twoPhones,
         [](auto& c) { deviceDidChange(c, "Alpha"); },
         {}},
        {"a name no phone has does nothing",
         twoPhones,
         [](auto& c) { deviceDidChange(c, "Gone"); },
         {}},
        {"of two phones with one name the first becomes active",
         [](PhoneStates& s) {
             // Connected first so that neither twin is active; otherwise the action would return
             // early on the matching name instead of having the controller choose between them.
             s.connect("A", phoneSettings("Alpha"));
             s.connect("T1", phoneSettings("Twin"));
             s.connect("T2", phoneSettings("Twin"));
         },
         [](auto& c) { deviceDidChange(c, "Twin"); },
         {"A <- state(active=false, video=false)", "T1 <- state(active=true, video=false)"}},
        {"without phones nothing", noPhone, [](auto& c) { deviceDidChange(c, "iOS"); }, {}},
    };
    for (const auto& c : cases) {
        run(c);
    }
}

// The phones start at 30 frames per second in a format that allows 1 to 60. So "30" changes
// nothing, "29.97" lies within the range and is kept as it is, and "120" lies above it and ends as
// 60.
TEST(MenuItemActions, LensResolutionAndFrameRateChoices) {
    using namespace menu_item_actions;
    const Case cases[] = {
        {"another lens is sent",
         twoPhones,
         [](auto& c) { lensDidChange(c, "Front"); },
         {"A <- settings(Alpha, fps=30.0)"},
         [](const Settings& s) {
             // Guards the dereference on the next line; a failure leaves just this check, not the
             // whole test.
             ASSERT_TRUE(s.activeLens());
             EXPECT_EQ(s.activeLens()->name, "Front");
             EXPECT_TRUE(s.isMirrored);  // a front lens
         }},
        {"the active lens does nothing", twoPhones, [](auto& c) { lensDidChange(c, "Back"); }, {}},
        {"a lens the phone lacks does nothing",
         twoPhones,
         [](auto& c) { lensDidChange(c, "Tele"); },
         {}},
        {"a lens without a phone does nothing",
         noPhone,
         [](auto& c) { lensDidChange(c, "Back"); },
         {}},
        {"a resolution label is sent",
         twoPhones,
         [](auto& c) { resolutionDidChange(c, "720p 16:9"); },
         {"A <- settings(Alpha, fps=30.0)"},
         [](const Settings& s) {
             // The label is matched by height and shape: 1280 by 720 is 16:9, and the back lens
             // has that format.
             EXPECT_EQ(s.activeResolution(), (Camera::Format::Resolution{1280, 720}));
         }},
        {"a label of no format does nothing",
         twoPhones,
         [](auto& c) { resolutionDidChange(c, "480p 4:3"); },
         {}},
        {"a resolution without a phone does nothing",
         noPhone,
         [](auto& c) { resolutionDidChange(c, "1080p 16:9"); },
         {}},
        {"a frame rate is sent",
         twoPhones,
         [](auto& c) { fpsDidChange(c, "60"); },
         {"A <- settings(Alpha, fps=60.0)"}},
        {"a fractional rate in range is kept",
         twoPhones,
         [](auto& c) { fpsDidChange(c, "29.97"); },
         {"A <- settings(Alpha, fps=29.97)"}},
        {"a rate above the range takes the best standard one",
         twoPhones,
         [](auto& c) { fpsDidChange(c, "120"); },
         {"A <- settings(Alpha, fps=60.0)"}},
        {"the rate in force does nothing", twoPhones, [](auto& c) { fpsDidChange(c, "30"); }, {}},
        {"a title that is no number does nothing",
         twoPhones,
         [](auto& c) { fpsDidChange(c, "30 fps"); },
         {}},
        {"a frame rate without a phone does nothing",
         noPhone,
         [](auto& c) { fpsDidChange(c, "60"); },
         {}},
    };
    for (const auto& c : cases) {
        run(c);
    }
}

// The argument is the mark seen, so false asks for on and true for off. When the settings already
// hold what is asked for, as with a mark drawn before they changed, no message may go out.
TEST(MenuItemActions, CheckMarkItemsAskForTheOppositeOfTheMarkSeen) {
    using namespace menu_item_actions;
    const auto mirrored = [](PhoneStates& s) {
        auto settings = phoneSettings("Alpha", {backLens});
        // Set before connecting, so the phone arrives already mirrored. From there true switches
        // mirroring off, while false asks for the state in force.
        settings.isMirrored = true;
        s.connect("A", settings);
    };
    const Case cases[] = {
        {"an unmarked mirror item turns mirroring on",
         twoPhones,
         [](auto& c) { mirrorDidChange(c, false); },
         {"A <- settings(Alpha, fps=30.0)"},
         [](const Settings& s) { EXPECT_TRUE(s.isMirrored); }},
        {"a marked mirror item turns it off",
         mirrored,
         [](auto& c) { mirrorDidChange(c, true); },
         {"A <- settings(Alpha, fps=30.0)"},
         [](const Settings& s) { EXPECT_FALSE(s.isMirrored); }},
        {"a stale mark asking for what is in force sends nothing",
         mirrored,
         [](auto& c) { mirrorDidChange(c, false); },
         {}},
        {"mirroring without a phone does nothing",
         noPhone,
         [](auto& c) { mirrorDidChange(c, false); },
         {}},
        {"an unmarked flashlight item turns the torch on",
         twoPhones,
         [](auto& c) { flashlightDidChange(c, false); },
         {"A <- settings(Alpha, fps=30.0)"},
         [](const Settings& s) { EXPECT_TRUE(s.isFlashEnabled); }},
        {"a lens without a torch sends nothing",
         [](PhoneStates& s) { s.connect("A", phoneSettings("Alpha", {frontLens})); },
         [](auto& c) { flashlightDidChange(c, false); },
         {}},
        {"the flashlight without a phone does nothing",
         noPhone,
         [](auto& c) { flashlightDidChange(c, false); },
         {}},
    };
    for (const auto& c : cases) {
        run(c);
    }
}

// Rejected titles must give no value rather than 0, which the comparison of optionals tells apart.
// "3e1" passes because exponents are allowed, while "0x1E" reads as 0 and stops at the x.
TEST(MenuItemActions, FrameRateTitlesReadOnlyAsAWholeFiniteNumber) {
    const struct {
        const char* title;
        std::optional<double> rate;
    } cases[] = {
        {"30", 30.0},           {"29.97", 29.97},
        {"3e1", 30.0},          {"120", 120.0},
        {"", std::nullopt},     {" 30", std::nullopt},
        {"30 ", std::nullopt},  {"30fps", std::nullopt},
        {"0x1E", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt},  {"1e400", std::nullopt},  // out of range of a double
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The C string becomes a view that ends at its first NUL, so the table cannot hold a title
        // with a NUL inside. That case follows the loop, with its length of 4 given explicitly.
        EXPECT_EQ(menu_item_actions::readFrameRate(c.title), c.rate);
    }
    // A title read up to an embedded NUL would pass for "30".
    EXPECT_EQ(menu_item_actions::readFrameRate(std::string_view("30\0x", 4)), std::nullopt);
}

// Two entries share the name "Recorder", and only process 12, the earlier one, may be raised.
// Process 10 has no name, which is what the empty title is tried against.
TEST(MenuItemActions, OpenApplicationRaisesTheFirstRunningOneOfThatName) {
    const std::vector<RunningApplication> running = {
        {10, std::nullopt, "/usr/bin/unnamed"},
        {11, "Viewer", "/usr/bin/viewer"},
        {12, "Recorder", "/usr/bin/recorder"},
        {13, "Recorder", "/opt/recorder"},
    };
    const struct {
        const char* title;
        std::vector<pid_t> activated;
    } cases[] = {
        {"Recorder", {12}},
        {"Viewer", {11}},
        {"Gone", {}},
        {"", {}},  // an application without a name is no match for an empty title
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<pid_t> activated;
        menu_item_actions::openApplication(c.title, running, [&](const RunningApplication& app) {
            // Recorded by process id, since the name would not tell the two recorders apart; the
            // list also shows if more than one was raised.
            activated.push_back(app.processIdentifier);
            return true;
        });
        EXPECT_EQ(activated, c.activated);
    }
}

}  // namespace
}  // namespace lumivar
