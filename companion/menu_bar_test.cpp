/*
 * Drives the status menu against a device controller whose phones are played in memory and a host
 * that records its calls. A test arranges phones, reads the menu back as lines of text, triggers
 * items or sends keys, and compares the recorded calls, the messages sent to the phones or the
 * marks shown. Menu contents follow a notification at once, while the status button's look and the
 * deletion of replaced entries wait for the event loop, so those checks come after runQueued().
 * Several tests address top-level items by position, which ties them to the full order checked in
 * the first test.
 */
#include "companion/menu_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companion/status_item.h"
#include "companion/testing/fake_menu_bar_host.h"
#include "companion/testing/phone_states.h"
#include "companion/testing/run_events_until.h"
#include "platform/testing/named_pipe.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

using testing::FakeMenuBarHost;
using testing::format;
using testing::lens;
using testing::phoneSettings;
using testing::PhoneStates;
using testing::runQueued;

// An item as a test reads it: its title, "*" when checked, in parentheses when disabled,
// "---" for a separator.
std::string describe(const QAction& item) {
    // Tested first because a separator has no title worth comparing and would otherwise read as an
    // empty line.
    if (item.isSeparator()) {
        return "---";
    }
    // The mark goes inside the parentheses: an item both checked and disabled reads
    // "(Flashlight*)".
    std::string text = item.text().toStdString() + (item.isChecked() ? "*" : "");
    return item.isEnabled() ? text : "(" + text + ")";
}

std::vector<std::string> describe(const QList<QAction*>& items) {
    std::vector<std::string> lines;
    for (const QAction* item : items) {
        lines.push_back(describe(*item));
    }
    return lines;
}

// The items of an item's submenu; "no submenu" when it has none.
std::vector<std::string> submenu(const QAction* item) {
    if (item->menu() == nullptr) {
        return {"no submenu"};
    }
    return describe(item->menu()->actions());
}

// The items from "Apps using Lumivar" down to the separator above "Quit Lumivar".
std::vector<std::string> appSection(const MenuBar& menu) {
    // Position 13 is the section's title, after the 13 items from "Open Lumivar" to the third
    // separator; the last two dropped are the separator and "Quit Lumivar". Without applications
    // the menu has 17 items, which leaves positions 13 and 14. A new top-level item above the
    // section shifts this offset, and with it the literal positions used in the tests below.
    const auto all = describe(menu.actions());
    return {all.begin() + 13, all.end() - 2};
}

// Searches by the title shown, so an "&" in a name would have to be passed doubled. With two
// entries of one title the first is returned; null when there is none.
QAction* findItem(const QAction* parent, const QString& title) {
    for (QAction* item : parent->menu()->actions()) {
        if (item->text() == title) {
            return item;
        }
    }
    return nullptr;
}

// A menu on a controller whose phones the test plays; the host writes down what it is asked,
// and, after actOnDevices, does it on the controller as the application delegate does.
struct MenuFixture {
    // Phones arranged here exist before the menu does, so they test what the constructor builds.
    // Changes made to states afterwards reach the menu as notifications instead.
    explicit MenuFixture(const std::function<void(PhoneStates&)>& arrange = {},
                         ActivationPolicy policy = ActivationPolicy::accessory) {
        // Set before the menu is built, because the constructor already derives the first item's
        // title from the policy.
        host.policy = policy;
        if (arrange) {
            arrange(states);
        }
        menu = std::make_unique<MenuBar>(QString(), states.link, host);
    }

    // Until this is called the host only records, so a click changes nothing on the controller and
    // the marks stay as they were.
    void actOnDevices() { testing::actOnController(host, states.controller()); }

    // Device, Lens, Resolution and Frame Rate submenus, then Flashlight and Mirror Video.
    std::vector<std::vector<std::string>> controls() const {
        return {submenu(menu->deviceItem()),         submenu(menu->lensItem()),
                submenu(menu->resolutionItem()),     submenu(menu->fpsItem()),
                {describe(*menu->flashlightItem())}, {describe(*menu->mirrorItem())}};
    }

    // The order matters: members are destroyed in reverse, so the menu goes first, while the link
    // it listens to and the host it refers to still exist.
    PhoneStates states;
    FakeMenuBarHost host;
    std::unique_ptr<MenuBar> menu;
};

// Works on its own copy, so the caller's settings keep their camera state.
Settings cameraOn(Settings settings) {
    settings.isCameraEnabled = true;
    return settings;
}

// The lens most tests share: it has a flash, which enables the Flashlight item, and its two
// formats differ in their highest rate. At 1080p, with a range of 1 to 60, the menu offers 24, 30,
// 50 and 60.
const Camera backLens =
    lens("Back", {format(1920, 1080, 1, 60), format(1280, 720, 1, 120)}, /*flash=*/true);

// Fixes the complete order of the top-level items, on which the positions used elsewhere in the
// file depend.
TEST(MenuBar, WithoutPhonesEveryItemIsInPlaceWithItsPlaceholders) {
    MenuFixture f;
    EXPECT_EQ(
        describe(f.menu->actions()),
        (std::vector<std::string>{
            "Open Lumivar", "---", "(Camera Settings)", "Device", "Connect a Phone…", "Lens",
            "Resolution", "Frame Rate", "(Flashlight)", "---", "(Image Transformations)",
            "(Mirror Video)", "---", "(Apps using Lumivar)", "(None)", "---", "Quit Lumivar"}));
    EXPECT_EQ(f.controls(), (std::vector<std::vector<std::string>>{{"(No Devices available)"},
                                                                   {"(None)"},
                                                                   {"(None)"},
                                                                   {"(None)"},
                                                                   {"(Flashlight)"},
                                                                   {"(Mirror Video)"}}));
    // The three section titles: Camera Settings, Image Transformations and Apps using Lumivar.
    for (int index : {2, 10, 13}) {
        SCOPED_TRACE(index);
        const QFont font = f.menu->actions().at(index)->font();
        EXPECT_EQ(font.pointSizeF(), 11.0);
        EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    }
    EXPECT_TRUE(f.menu->flashlightItem()->isCheckable());
    EXPECT_TRUE(f.menu->mirrorItem()->isCheckable());
    // "Connect a Phone…" is there with no phone at all, and reaches the host.
    ASSERT_TRUE(f.menu->connectPhoneItem()->isEnabled());
    f.menu->connectPhoneItem()->trigger();
    EXPECT_EQ(f.host.calls, std::vector<std::string>{"connectPhone"});
    EXPECT_EQ(f.menu->quitItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(f.menu->quitItem()->isShortcutVisibleInContextMenu());
    // The other items must have no shortcut at all.
    for (const QAction* item : f.menu->actions()) {
        if (item != f.menu->quitItem()) {
            EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
        }
    }
    // The button is dimmed once the queued update has run, not before.
    EXPECT_FALSE(f.host.item->appearsDisabled());
    // Runs the update queued when the menu was built. No application uses the camera, so the
    // button is dimmed, and the tooltip's second line gives the reason the camera is not live.
    runQueued();
    EXPECT_TRUE(f.host.item->appearsDisabled());
    EXPECT_EQ(f.host.item->toolTip(), "Inactive\nNo phone connected");
}

// Each case lists the six controls in the order controls() returns them. An empty list is a
// submenu without entries, which differs from one holding the disabled placeholder "(None)".
TEST(MenuBar, ControlsFollowThePhonesState) {
    // Captures the settings by value, since the returned function runs long after the argument is
    // gone.
    const auto one = [](Settings settings) {
        return [settings](PhoneStates& s) { s.connect("A", settings); };
    };
    const auto withFPS = [](Settings settings, double fps) {
        settings.activeFPS = fps;
        return settings;
    };
    // Turns both switches on together. With a lens that has no flash, the Flashlight item keeps
    // its mark but is disabled.
    const auto flashOn = [](Settings settings) {
        settings.isFlashEnabled = true;
        settings.isMirrored = true;
        return settings;
    };
    // A phone with one 1080p format and no flash, so only the rate limits vary between the cases.
    // The active rate stays at 30: a range of 60 to 60 offers "60" without a mark, and 1 to 30
    // offers "24" and "30*". Both limits are inclusive.
    const auto range = [](double min, double max) {
        return phoneSettings("P", {lens("L", {format(1920, 1080, min, max)})});
    };
    const struct {
        const char* name;
        std::function<void(PhoneStates&)> arrange;
        std::vector<std::vector<std::string>> controls;
    } cases[] = {
        {"one phone with its lens at 1080p and 30 frames/s",
         one(phoneSettings("Solo", {backLens})),
         {{"Solo*"},
          {"Back*"},
          {"1080p 16:9*", "720p 16:9"},
          {"24", "30*", "50", "60"},
          {"Flashlight"},
          {"Mirror Video"}}},
        {"two phones with one name are both listed",
         [](PhoneStates& s) {
             s.connect("A", phoneSettings("Twin"));
             s.connect("B", phoneSettings("Twin"));
         },
         {{"Twin*", "Twin"},
          {"(None)"},
          {"(None)"},
          {"(None)"},
          {"(Flashlight)"},
          {"Mirror Video"}}},
        {"a phone without lenses",
         one(phoneSettings("Bare")),
         {{"Bare*"}, {"(None)"}, {"(None)"}, {"(None)"}, {"(Flashlight)"}, {"Mirror Video"}}},
        {"a lens without formats: no resolutions, no frame rates",
         one(phoneSettings("P", {lens("Empty", {})})),
         {{"P*"}, {"Empty*"}, {}, {"(None)"}, {"(Flashlight)"}, {"Mirror Video"}}},
        {"range 1 to 30",
         one(range(1, 30)),
         {{"P*"}, {"L*"}, {"1080p 16:9*"}, {"24", "30*"}, {"(Flashlight)"}, {"Mirror Video"}}},
        {"range 60 to 60",
         one(range(60, 60)),
         {{"P*"}, {"L*"}, {"1080p 16:9*"}, {"60"}, {"(Flashlight)"}, {"Mirror Video"}}},
        {"range 31 to 49 holds no standard rate",
         one(range(31, 49)),
         {{"P*"}, {"L*"}, {"1080p 16:9*"}, {}, {"(Flashlight)"}, {"Mirror Video"}}},
        {"an inverted range holds none",
         one(range(60, 24)),
         {{"P*"}, {"L*"}, {"1080p 16:9*"}, {}, {"(Flashlight)"}, {"Mirror Video"}}},
        {"29.97 frames/s marks no rate",
         one(withFPS(range(1, 30), 29.97)),
         {{"P*"}, {"L*"}, {"1080p 16:9*"}, {"24", "30"}, {"(Flashlight)"}, {"Mirror Video"}}},
        {"the active resolution in no format: no frame rates",
         [](PhoneStates& s) {
             auto settings = phoneSettings("P", {backLens});
             // Moves the active resolution away from both formats of the lens. The resolutions are
             // still listed, but none is marked, and without a matching format there is no range
             // to take frame rates from.
             settings.setActiveResolution({640, 480});
             s.connect("A", settings);
         },
         {{"P*"},
          {"Back*"},
          {"1080p 16:9", "720p 16:9"},
          {"(None)"},
          {"Flashlight"},
          {"Mirror Video"}}},
        {"flashlight and mirroring on",
         one(flashOn(phoneSettings("P", {backLens}))),
         {{"P*"},
          {"Back*"},
          {"1080p 16:9*", "720p 16:9"},
          {"24", "30*", "50", "60"},
          {"Flashlight*"},
          {"Mirror Video*"}}},
        {"a torch left on with a lens without one",
         one(flashOn(range(1, 30))),
         {{"P*"}, {"L*"}, {"1080p 16:9*"}, {"24", "30*"}, {"(Flashlight*)"}, {"Mirror Video*"}}},
        {"resolution titles",
         one(phoneSettings("P", {lens("L", {format(1920, 1080, 1, 30), format(1440, 1080, 1, 30),
                                            format(1920, 1200, 1, 30), format(352, 288, 1, 30)})})),
         {{"P*"},
          {"L*"},
          {"1080p 16:9*", "1080p 4:3", "1200p 16:10", "352 x 288"},
          {"24", "30*"},
          {"(Flashlight)"},
          {"Mirror Video"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built on the state, and refreshed by the notifications that build it: both must agree.
        MenuFixture before(c.arrange);
        EXPECT_EQ(before.controls(), c.controls);
        // This menu starts without phones and is brought to the same state by notifications alone,
        // so a field the refresh forgets shows up as a difference from the first menu.
        MenuFixture after;
        c.arrange(after.states);
        EXPECT_EQ(after.controls(), c.controls);
    }
}

// The camera is on throughout, so the tooltip has no second line and only the applications decide
// between "Active" and "Inactive".
TEST(MenuBar, AppsUsingTheCameraAreListedByNameAndKeepTheButtonsLook) {
    MenuFixture f([](PhoneStates& s) { s.connect("A", cameraOn(phoneSettings("P"))); });
    // Each step replaces the whole list of the one before. The order of the steps therefore also
    // tests a list that grows, shrinks and becomes empty.
    const struct {
        const char* name;
        std::vector<std::string> apps;
        std::vector<std::string> shown;
        bool dimmed;
        const char* toolTip;
    } steps[] = {
        {"three apps",
         {"Gamma", "Alpha", "Beta"},
         {"(Apps using Lumivar)", "Alpha", "Beta", "Gamma"},
         false,
         "Active"},
        // Text order: capitals first.
        {"names in text order",
         {"beta", "Beta", "alpha"},
         {"(Apps using Lumivar)", "Beta", "alpha", "beta"},
         false,
         "Active"},
        {"one", {"Solo"}, {"(Apps using Lumivar)", "Solo"}, false, "Active"},
        {"the last one stops", {}, {"(Apps using Lumivar)", "(None)"}, true, "Inactive"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        f.states.sendApps("A", step.apps);
        // Checked before the event loop runs: the application items are rebuilt during the
        // notification itself, and only the button's look is queued.
        EXPECT_EQ(appSection(*f.menu), step.shown);
        runQueued();
        EXPECT_EQ(f.host.item->appearsDisabled(), step.dimmed);
        EXPECT_EQ(f.host.item->toolTip().toStdString(), step.toolTip);
        // The rest of the menu stays where it was.
        EXPECT_EQ(f.menu->actions().at(13)->text(), "Apps using Lumivar");
        // Entries come and go in the middle of the menu, so "Quit Lumivar" has to remain the last
        // item however many applications are listed.
        EXPECT_EQ(f.menu->actions().back(), f.menu->quitItem());
    }
    // An application's item goes to the host with its name.
    f.states.sendApps("A", {"Viewer"});
    // Position 14 is the first entry below the section's title. Its call shows mark=false because
    // application entries carry no check mark.
    f.menu->actions().at(14)->trigger();
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"openApplication(Viewer, mark=false)"}));
}

// The icon path comes from the phone: an item shows the icon of a regular image file only.
TEST(MenuBar, AnAppsItemShowsItsIconWhereThePathNamesAnImageFile) {
    const testing::TemporaryFolder folder("lumivar-menu-icons");
    const QString icon = QString::fromStdString((folder / "call.png").string());
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // Without a real picture on disk the first case would fail for the wrong reason, so the test
    // stops here if saving fails.
    ASSERT_TRUE(picture.save(icon));
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here: a menu
    // that opened this path would hang the test rather than fail it.
    testing::makeNamedPipe(folder / "fifo.png");
    MenuFixture f([](PhoneStates& s) { s.connect("A", cameraOn(phoneSettings("P"))); });
    // Only the first path may yield an icon. The others each break one condition: empty, relative,
    // absent, not a regular file, or without an image's name.
    const struct {
        const char* name;
        std::string iconPath;
        bool shown;
    } cases[] = {
        {"an image file", icon.toStdString(), true},
        {"no path", "", false},
        {"a relative path", "call.png", false},
        {"a file that is not there", (folder / "none.png").string(), false},
        {"a FIFO named like an image", (folder / "fifo.png").string(), false},
        {"a file that is no image by name", "/etc/passwd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.states.sendActiveApps("A", {{"Call", c.iconPath}});
        // The entry must be listed whatever becomes of its icon, and position 14 below relies on
        // it being there.
        ASSERT_EQ(appSection(*f.menu), (std::vector<std::string>{"(Apps using Lumivar)", "Call"}));
        EXPECT_EQ(!f.menu->actions().at(14)->icon().isNull(), c.shown);
    }
}

// Three independent scenes, each with its own fixture, because the second and third take away
// something the queued update needs.
TEST(MenuBar, StatusButtonUpdatesAreQueuedAndSafeWithoutItemOrMenu) {
    {
        SCOPED_TRACE("the status item reads the applications when the queued call runs");
        MenuFixture f([](PhoneStates& s) { s.connect("A", cameraOn(phoneSettings("P"))); });
        f.states.sendApps("A", {"Viewer"});
        f.states.sendApps("A", {});
        // Queued while no application uses the camera; the one that starts just below must still
        // count. An update that captured the list at this point would leave the button dimmed.
        f.menu->updateStatusButton();
        f.states.sendApps("A", {"Viewer"});
        runQueued();
        EXPECT_FALSE(f.host.item->appearsDisabled());
        EXPECT_EQ(f.host.item->toolTip(), "Active");
    }
    {
        SCOPED_TRACE("a host without status item");
        MenuFixture f;
        // From now on the host has no status item to offer. The scene passes if the queued update
        // finds none and returns without a crash.
        f.host.item.reset();
        f.menu->updateStatusButton();
        runQueued();
    }
    {
        SCOPED_TRACE("the menu gone before its queued update runs");
        MenuFixture f;
        f.menu->updateStatusButton();
        // Destroys the menu while its update is still in the queue.
        f.menu.reset();
        runQueued();
        // With no phone the update would have dimmed the button, so an undimmed one shows that it
        // did not run.
        EXPECT_FALSE(f.host.item->appearsDisabled());
    }
}

// Title and action have to change together: an item that reads "Hide Lumivar" must close, and one
// that reads "Open Lumivar" must reopen.
TEST(MenuBar, OpenItemFollowsTheActivationPolicy) {
    const struct {
        ActivationPolicy policy;
        const char* title;
        const char* call;
    } cases[] = {
        {ActivationPolicy::regular, "Hide Lumivar", "closeApplication"},
        {ActivationPolicy::accessory, "Open Lumivar", "reopenApplication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        MenuFixture f({}, c.policy);
        EXPECT_EQ(f.menu->openItem()->text(), c.title);
        f.menu->openItem()->trigger();
        EXPECT_EQ(f.host.calls, std::vector<std::string>{c.call});
    }
    // As the host changes the policy and then asks for the item again.
    MenuFixture f({}, ActivationPolicy::regular);
    f.host.policy = ActivationPolicy::accessory;
    // Changing the policy on the host notifies nobody, so the item keeps its old title and action
    // until this call.
    f.menu->updateOpenItem();
    EXPECT_EQ(f.menu->openItem()->text(), "Open Lumivar");
    f.menu->openItem()->trigger();
    f.menu->quitItem()->trigger();
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"reopenApplication", "forceQuit"}));
}

// The host only records here, which separates what a click reports from what a change on the
// controller does to the marks.
TEST(MenuBar, ClickedItemsReachTheHostWithTheMarkSeenAndKeepItUntilTheRefresh) {
    const auto phone = [](PhoneStates& s) {
        s.connect("A",
                  phoneSettings("Alpha", {backLens, lens("Front", {format(1920, 1080, 1, 30)})}));
        s.connect("B", phoneSettings("Beta"));
    };
    // The item is looked up by a function because each case builds its own menu. The mark in the
    // call is the one before the click: the marked phone "Alpha" reports mark=true although Qt has
    // unchecked the item by the time its action runs.
    const struct {
        const char* name;
        std::function<QAction*(MenuBar&)> item;
        const char* call;
        bool markBefore;
    } cases[] = {
        {"an unmarked phone", [](MenuBar& m) { return findItem(m.deviceItem(), "Beta"); },
         "deviceDidChange(Beta, mark=false)", false},
        {"the marked phone", [](MenuBar& m) { return findItem(m.deviceItem(), "Alpha"); },
         "deviceDidChange(Alpha, mark=true)", true},
        {"a lens", [](MenuBar& m) { return findItem(m.lensItem(), "Front"); },
         "lensDidChange(Front, mark=false)", false},
        {"a resolution", [](MenuBar& m) { return findItem(m.resolutionItem(), "720p 16:9"); },
         "resolutionDidChange(720p 16:9, mark=false)", false},
        {"the marked frame rate", [](MenuBar& m) { return findItem(m.fpsItem(), "30"); },
         "fpsDidChange(30, mark=true)", true},
        {"the flashlight", [](MenuBar& m) { return m.flashlightItem(); },
         "flashlightDidChange(Flashlight, mark=false)", false},
        {"mirroring", [](MenuBar& m) { return m.mirrorItem(); },
         "mirrorDidChange(Mirror Video, mark=false)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuFixture f(phone);
        QAction* item = c.item(*f.menu);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->isChecked(), c.markBefore);
        // Qt flips a checkable item before it signals the click, so the menu has to put the old
        // mark back for both checks below to hold.
        item->trigger();
        EXPECT_EQ(f.host.calls, std::vector<std::string>{c.call});
        // The host did nothing, so nothing changed: the mark stays as it was.
        EXPECT_EQ(item->isChecked(), c.markBefore);
    }
}

// The counterpart of the test above: with the host acting on the controller, each click is
// followed by a refresh, and the new mark comes from the changed state.
TEST(MenuBar, ChoicesChangeThePhoneAndTheRefreshThatFollowsSetsTheMarks) {
    MenuFixture f([](PhoneStates& s) {
        s.connect("A", phoneSettings("Alpha", {backLens}));
        s.connect("B", phoneSettings("Beta"));
    });
    f.actOnDevices();
    // Drops what was sent while the phones connected, so that the list compared below starts with
    // the first click.
    f.states.log->clear();
    f.menu->mirrorItem()->trigger();
    EXPECT_TRUE(f.menu->mirrorItem()->isChecked());
    f.menu->flashlightItem()->trigger();
    EXPECT_TRUE(f.menu->flashlightItem()->isChecked());
    // Looked up anew instead of kept from earlier, since the refreshes after the two clicks above
    // have replaced the submenu's entries.
    findItem(f.menu->fpsItem(), "60")->trigger();
    EXPECT_EQ(submenu(f.menu->fpsItem()), (std::vector<std::string>{"24", "30", "50", "60*"}));
    findItem(f.menu->deviceItem(), "Beta")->trigger();
    EXPECT_EQ(submenu(f.menu->deviceItem()), (std::vector<std::string>{"Alpha", "Beta*"}));
    // The mirroring turned on above belongs to Alpha. With Beta active the item shows Beta's own
    // setting, which is off.
    EXPECT_FALSE(f.menu->mirrorItem()->isChecked());
    // Three settings messages, one for each control clicked, then the change of phone: Alpha is
    // told it is inactive before Beta is told it is active.
    EXPECT_EQ(f.states.sends(),
              (std::vector<std::string>{
                  "A <- settings(Alpha, fps=30.0)", "A <- settings(Alpha, fps=30.0)",
                  "A <- settings(Alpha, fps=60.0)", "A <- state(active=false, video=false)",
                  "B <- state(active=true, video=false)"}));
    // The last settings sent are those of the frame rate click. They still hold mirroring and
    // flashlight, so a later choice does not undo an earlier one.
    const auto sent = f.states.lastSentSettings();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->isMirrored);
    EXPECT_TRUE(sent->isFlashEnabled);
}

// Sends one key press to a menu, as the user's keyboard does.
void press(QMenu& menu, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&menu, &event);
}

// A settings message while the user is inside a submenu (Resolution open, the phone's camera
// turned off there) leaves that submenu open, its entries replaced in place.
TEST(MenuBar, ANotificationWhileTheMenuIsOpenUpdatesItInPlace) {
    MenuFixture f([](PhoneStates& s) { s.connect("A", phoneSettings("Alpha", {backLens})); });
    f.menu->popup(QPoint(0, 0));
    const struct {
        const char* name;
        QAction* item;
        std::function<void()> notify;
        std::vector<std::string> shown;
    } cases[] = {
        {"a phone connects while Device is open",
         f.menu->deviceItem(),
         [&] { f.states.connect("B", phoneSettings("Beta")); },
         {"Alpha*", "Beta"}},
        {"the phone's camera turned off while Resolution is open",
         f.menu->resolutionItem(),
         [&] {
             Settings off = phoneSettings("Alpha", {backLens});
             off.isCameraEnabled = false;
             // Camera off and a new resolution arrive in one message. The mark must move from
             // 1080p to 720p inside the open submenu, although the camera is now off.
             off.setActiveResolution({1280, 720});
             f.states.send("A", off);
         },
         {"1080p 16:9", "720p 16:9*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user opens the submenu from the menu, so the menu knows it as its open one.
        f.menu->setActiveAction(c.item);
        // With a submenu's item active, the right arrow opens that submenu the way a user does,
        // instead of showing it directly as a separate popup.
        press(*f.menu, Qt::Key_Right);
        // A guarded pointer, as are the ones to entries below: it becomes null if the refresh
        // deletes the object, where a plain pointer would dangle.
        const QPointer<QMenu> open = c.item->menu();
        ASSERT_TRUE(f.menu->isVisible());
        ASSERT_TRUE(open->isVisible());
        const QList<QAction*> topLevel = f.menu->actions();
        const QPointer<QAction> oldEntry = open->actions().front();

        c.notify();

        // The same item pointers in the same order, not merely equal titles: replacing an item
        // would close the submenu open under it.
        EXPECT_EQ(f.menu->actions(), topLevel);
        EXPECT_TRUE(f.menu->isVisible());
        EXPECT_EQ(c.item->menu(), open.data());
        EXPECT_TRUE(open->isVisible());
        EXPECT_EQ(submenu(c.item), c.shown);
        // Qt may still be delivering a click on an old entry: it goes once control is back in the
        // loop, and is no longer in the menu meanwhile.
        ASSERT_FALSE(oldEntry.isNull());
        // The old entry still exists but has left the menu, so it can neither be shown nor be
        // chosen again.
        EXPECT_FALSE(open->actions().contains(oldEntry.data()));
        // Back in the event loop the deferred deletion takes place, and it must take only the
        // entry, leaving the submenu open.
        runQueued();
        EXPECT_TRUE(oldEntry.isNull());
        EXPECT_TRUE(open->isVisible());
        // Closes the submenu and leaves the menu itself open, which the next case needs in order
        // to open its own.
        press(*open, Qt::Key_Left);
    }
    press(*f.menu, Qt::Key_Escape);
    runQueued();
}

// The tray's menu belongs to no window, so Qt's shortcuts never reach it: the menu takes Ctrl+Q
// itself, and shows the shortcut only where it draws itself.
TEST(MenuBar, CtrlQInTheOpenMenuQuitsAndTheShortcutIsShownOnlyWhereItWorks) {
    MenuFixture f;
    f.menu->popup(QPoint(0, 0));
    ASSERT_TRUE(f.menu->isVisible());
    press(*f.menu, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(f.host.calls, std::vector<std::string>{"forceQuit"});
    EXPECT_FALSE(f.menu->isVisible());
    // Q without Ctrl must not quit, so the count of calls stays at one.
    press(*f.menu, Qt::Key_Q);
    EXPECT_EQ(f.host.calls.size(), 1u);
    // From inside a submenu too.
    f.menu->popup(QPoint(0, 0));
    f.menu->setActiveAction(f.menu->deviceItem());
    press(*f.menu, Qt::Key_Right);
    ASSERT_TRUE(f.menu->deviceItem()->menu()->isVisible());
    // Sent to the submenu and not to its parent, so the menu has to watch the keys of its submenus
    // as well.
    press(*f.menu->deviceItem()->menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(f.host.calls, (std::vector<std::string>{"forceQuit", "forceQuit"}));

    // Hiding removes the shortcut from the item altogether, and showing it again must restore the
    // same keys.
    f.menu->setShortcutsShown(false);
    EXPECT_TRUE(f.menu->quitItem()->shortcut().isEmpty());
    f.menu->setShortcutsShown(true);
    EXPECT_EQ(f.menu->quitItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// The tooltip says, below whether the camera is in use, what keeps it from being live.
TEST(MenuBar, TheStatusToolTipTellsTheCamerasState) {
    const struct {
        const char* name;
        std::function<void(PhoneStates&)> arrange;
        const char* toolTip;
    } cases[] = {
        {"no phone", {}, "Inactive\nNo phone connected"},
        {"camera off", [](PhoneStates& s) { s.connect("A", phoneSettings("P")); },
         "Inactive\nThe phone's camera is off"},
        {"live", [](PhoneStates& s) { s.connect("A", cameraOn(phoneSettings("P"))); }, "Inactive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuFixture f(c.arrange);
        runQueued();
        EXPECT_EQ(f.host.item->toolTip().toStdString(), c.toolTip);
    }
    // Called directly, since the phones played here are not brought into this state. It also shows
    // that both lines can appear while the camera is in use.
    EXPECT_EQ(MenuBar::statusToolTip(true, CameraState::stoppedSending).toStdString(),
              "Active\nThe phone stopped sending video");
}

// A click may arrive for an entry that a refresh has just removed. Its action still runs, so the
// phone or lens it names has to be looked up again and found missing.
TEST(MenuBar, AnItemWhoseThingWentAwayDoesNothing) {
    MenuFixture f([](PhoneStates& s) {
        s.connect("A", phoneSettings("Alpha", {backLens}));
        s.connect("B", phoneSettings("Beta"));
    });
    f.actOnDevices();
    // Taken before the changes below, so both become entries that are no longer in the menu.
    QAction* beta = findItem(f.menu->deviceItem(), "Beta");
    QAction* back = findItem(f.menu->lensItem(), "Back");
    ASSERT_TRUE(beta && back);
    // No event loop runs between here and the clicks. That keeps the removed entries alive, as
    // their deletion waits for the loop.
    f.states.channel->disconnectPhone("B");
    f.states.send("A", phoneSettings("Alpha", {lens("Other", {format(1920, 1080, 1, 30)})}));
    // Leaves only what the two clicks might send, which must be nothing.
    f.states.log->clear();
    // Clicked between the refresh and the deletion of their submenus.
    beta->trigger();
    back->trigger();
    EXPECT_EQ(f.states.sends(), std::vector<std::string>{});
    EXPECT_EQ(f.states.controller().active()->id(), "A");
    // Lets the removed entries be deleted while the fixture still exists.
    runQueued();
}

// The title is for reading and the value for choosing. The first half tests the title alone, and
// the second follows odd names through the menu to the controller.
TEST(MenuBar, OddNamesAreShownPrintableAndShortButChosenByTheirRealValue) {
    const QFontMetrics metrics(QApplication::font());
    const std::string longName(10000, 'x');
    // The value with NUL is given its length, 3, because a string built from the bare literal
    // would end after "a". The direction override and the character beyond the first plane each
    // become a single replacement character, as does the byte that is not valid UTF-8.
    const struct {
        const char* name;
        std::string value;
        QString shown;  // empty: only checked for being printable and short
    } cases[] = {
        {"plain", "Alice's Phone", "Alice's Phone"},
        {"an ampersand is no mnemonic", "Tom & Jerry", "Tom && Jerry"},
        {"a line break", "two\nlines", QString("two") + QChar::ReplacementCharacter + "lines"},
        {"a tab would split off a shortcut column", "a\tb",
         QString("a") + QChar::ReplacementCharacter + "b"},
        {"NUL", std::string("a\0b", 3), QString("a") + QChar::ReplacementCharacter + "b"},
        {"a direction override", "abc\u202Edef",
         QString("abc") + QChar::ReplacementCharacter + "def"},
        {"invalid UTF-8", "bad\xff", QString("bad") + QChar::ReplacementCharacter},
        {"a format character beyond the first plane", "tag\U000E0041",
         QString("tag") + QChar::ReplacementCharacter},
        {"10,000 characters", longName, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = MenuBar::displayTitle(c.value, metrics);
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(shown, c.shown);
        }
        // One average character more than the width of about 60 at which titles are cut, which
        // leaves room for rounding. Width is measured rather than counted, because characters
        // differ in width.
        EXPECT_LE(metrics.horizontalAdvance(shown), metrics.averageCharWidth() * 61);
        for (const QChar ch : shown) {
            EXPECT_NE(ch.category(), QChar::Other_Control);
            EXPECT_NE(ch.category(), QChar::Other_Format);
        }
    }

    // Through the menu: the item shows the short title and still chooses the phone it stands for.
    const std::string odd = "Phone\n\u202E" + longName;
    MenuFixture f([&](PhoneStates& s) {
        s.connect("A", phoneSettings("Alpha"));
        s.connect("B", phoneSettings(odd));
    });
    f.actOnDevices();
    // Phones are listed in the order they connected, so the odd one is second.
    QAction* item = f.menu->deviceItem()->menu()->actions().at(1);
    EXPECT_LT(item->text().size(), 100);
    // Hovering shows what the title cuts, printable and within reason.
    EXPECT_TRUE(item->toolTip().startsWith(QString("Phone") + QChar::ReplacementCharacter +
                                           QChar::ReplacementCharacter + "xxx"));
    // The tooltip shows more than the title but is bounded too, or a name of 10,000 characters
    // would fill the screen.
    EXPECT_LT(item->toolTip().size(), 400);
    EXPECT_TRUE(f.menu->deviceItem()->menu()->toolTipsVisible());
    // A title that is not cut gets no tooltip of its own; QAction then falls back to the item's
    // text.
    EXPECT_TRUE(f.menu->deviceItem()->menu()->actions().at(0)->toolTip() == "Alpha");
    // The full name, line break and override included. Had the action used the title, no phone
    // would match it.
    EXPECT_EQ(MenuBar::itemValue(*item), odd);
    item->trigger();
    EXPECT_EQ(f.states.controller().active()->id(), "B");
    // Sent by B, which the click above made the active phone. "Phone" sorts before "Viewer", so
    // the odd name is at position 14.
    f.states.sendApps("B", {odd, "Viewer"});
    EXPECT_EQ(MenuBar::itemValue(*f.menu->actions().at(14)), odd);
    // Bytes that are no UTF-8 (the phone's JSON cannot carry them, but a record may hold them)
    // come back unchanged.
    const std::string bytes = "bad\xff\xfe";
    // Written straight into the controller's record, as no message can bring such bytes. That
    // notifies nobody, hence the explicit refresh.
    f.states.controller().devices().at(0)->settings->name = bytes;
    f.menu->refresh();
    // Decoding these bytes to a QString and back would turn them into replacement characters, so
    // the value has to be kept as raw bytes.
    EXPECT_EQ(MenuBar::itemValue(*f.menu->deviceItem()->menu()->actions().at(0)), bytes);
}

// All phones share one name and differ only in their ids, so the count also shows that equal names
// are not merged.
TEST(MenuBar, ManyPhonesAndAppsAreAllListed) {
    constexpr int phones = 200;
    constexpr int apps = 500;
    MenuFixture f;
    // For the record only (the test's XML/JSON output); speed is measured in benchmarks.
    const auto record = [](const char* key, auto start) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        RecordProperty(key,
                       static_cast<int>(
                           std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    };
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < phones; ++i) {
        // Each connection notifies the menu, so this loop also rebuilds it 200 times with a
        // growing list.
        f.states.connect("P" + std::to_string(i), phoneSettings("Phone", {backLens}));
    }
    record("connect_all_us", start);
    start = std::chrono::steady_clock::now();
    f.menu->refresh();
    record("one_refresh_us", start);
    std::vector<std::string> names;
    for (int i = 0; i < apps; ++i) {
        // Starting at 100000 gives each number six digits, so text order and number order agree.
        // Counting from 0 would put "App 10" before "App 2" and upset the checks on the first and
        // last entry.
        names.push_back("App " + std::to_string(100000 + i));
    }
    start = std::chrono::steady_clock::now();
    f.states.sendApps("P0", names);
    record("apps_us", start);
    EXPECT_EQ(f.menu->deviceItem()->menu()->actions().size(), phones);
    const auto section = appSection(*f.menu);
    // One more than the applications, for the section's title at index 0. Asserted, since the
    // lines below index into the list.
    ASSERT_EQ(section.size(), static_cast<size_t>(apps + 1));
    EXPECT_EQ(section[1], "App 100000");
    EXPECT_EQ(section.back(), "App 100499");
    runQueued();
}

// The menu must take itself off the controller's listeners when it is destroyed, for the
// controller lives on in the fixture.
TEST(MenuBar, GoneMenuIsNoLongerAListener) {
    MenuFixture f([](PhoneStates& s) { s.connect("A", phoneSettings("Alpha")); });
    const QPointer<QMenu> devices = f.menu->deviceItem()->menu();
    f.menu.reset();
    // A notification after the menu is gone must reach nothing of it.
    f.states.send("A", phoneSettings("Renamed"));
    f.states.sendApps("A", {"Viewer"});
    f.states.channel->connectPhone("B");
    runQueued();
    // The submenu went with its menu, so nothing is left that a late refresh could fill.
    EXPECT_TRUE(devices.isNull());
}

}  // namespace
}  // namespace lumivar
