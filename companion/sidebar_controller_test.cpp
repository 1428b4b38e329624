/*
 * Runs a real SidebarController against simulated phones and checks both directions: the controls
 * show what a phone's settings say, and the user's actions arrive as settings sent to the phone. A
 * test connects its phones through the fixture's arrange function, before the sidebar is built,
 * then reads the controls or acts on them. Updates are queued, so runQueued has to come between a
 * change and a look at the controls, whereas what an action sends can be read at once. Values that
 * JSON cannot carry are written straight into the stored record.
 */
#include "companion/sidebar_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "companion/collapsable_box.h"
#include "companion/ns_separator.h"
#include "companion/testing/phone_states.h"
#include "companion/testing/run_events_until.h"

namespace lumivar {
namespace {

using testing::format;
using testing::lens;
using testing::phoneSettings;
using testing::PhoneStates;
using testing::runQueued;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A pop-up as a test reads it: its entries, "*" on the selected one, "(off)" when disabled.
std::vector<std::string> entries(const QComboBox* popUp) {
    // "(off)" is added as an extra last item, so a disabled pop-up without entries reads as
    // {"(off)"}. When nothing is selected, the index is -1 and no entry gets the star.
    std::vector<std::string> result;
    for (int i = 0; i < popUp->count(); ++i) {
        result.push_back(popUp->itemText(i).toStdString() +
                         (i == popUp->currentIndex() ? "*" : ""));
    }
    if (!popUp->isEnabled()) {
        result.push_back("(off)");
    }
    return result;
}

Camera::Format zoomFormat(int64_t width, int64_t height, double minZoom, double maxZoom) {
    // The frame rates are fixed at 1 to 60, because the tests that use this look at zoom.
    auto result = format(width, height, 1, 60);
    result.minZoom = minZoom;
    result.maxZoom = maxZoom;
    return result;
}

// A sidebar on a phone state, its view made, with its defaults in a temporary folder.
class SidebarFixture {
  public:
    // The phones are connected before the sidebar exists, so its first update already finds them.
    explicit SidebarFixture(const std::function<void(PhoneStates&)>& arrange = {}) {
        if (arrange) {
            arrange(states);
        }
        makeSidebar();
    }

    void makeSidebar() {
        // The old sidebar goes before the new one is built, so that two are never registered with
        // the same controller. The phones and the defaults stay, which makes a second call act as
        // a relaunch.
        sidebar.reset();
        sidebar = std::make_unique<SidebarController>(states.link, defaults);
        (void)sidebar->view();
        // Runs the update that making the view has queued; before it the controls are empty.
        runQueued();
    }
    // The user picks the entry of that title, as a click in the open pop-up does.
    void choose(QComboBox* popUp, const QString& title) {
        const int index = popUp->findText(title);
        // A failed ASSERT leaves choose, not the test that called it, so the test's later checks
        // still run.
        ASSERT_GE(index, 0) << title.toStdString();
        popUp->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, the signal the sidebar listens to, so it is
        // emitted by hand.
        emit popUp->activated(index);
        runQueued();
    }
    // This is the controller's live record, not a copy. Writing to it sends no notification, so
    // the controls keep their state until the next refresh. It needs an active phone with
    // settings.
    [[nodiscard]] Settings& activeSettings() const {
        return *states.controller().active()->settings;
    }

    // Members are destroyed in reverse order, so the sidebar, declared last, goes while the phones
    // and the defaults still exist. The folder has to precede the defaults, whose path is made
    // from it.
    PhoneStates states;
    QTemporaryDir folder;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
    std::unique_ptr<SidebarController> sidebar;
};

TEST(SidebarController, WithoutPhonesEveryControlIsOffWithItsPlaceholder) {
    SidebarFixture f;
    const SidebarController& s = *f.sidebar;

    // The placeholder carries the star because the first entry added to an empty pop-up becomes
    // the selected one.
    EXPECT_EQ(entries(s.deviceDropdown()),
              (std::vector<std::string>{"No devices available*", "(off)"}));
    for (const QComboBox* popUp : {s.lensDropdown(), s.resolutionDropdown(), s.fpsDropdown()}) {
        EXPECT_EQ(entries(popUp), (std::vector<std::string>{"None*", "(off)"}));
    }
    for (const QCheckBox* box : {s.flashSwitch(), s.mirrorSwitch()}) {
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
    }
    // Without a format the slider falls back to the range 1 to 2.
    EXPECT_DOUBLE_EQ(s.zoomSlider()->minValue(), 1.0);
    EXPECT_DOUBLE_EQ(s.zoomSlider()->maxValue(), 2.0);
    EXPECT_FALSE(s.zoomSlider()->isEnabled());
}

TEST(SidebarController, PopUpsFollowThePhonesSettingsWithEachTitleOnce) {
    using Entries = std::vector<std::string>;
    // The settings are captured by value, because the returned function runs later, when the
    // fixture is built.
    const auto one = [](Settings settings) {
        return [settings](PhoneStates& s) { s.connect("A", settings); };
    };
    // The two formats differ in their top rate, so the expected rates tell which one is active:
    // with 1080p in use they stop at 30, although 720p goes up to 60.
    const Camera back = lens("Back", {format(1920, 1080, 1, 30), format(1280, 720, 1, 60)}, true);
    // Set on the stored record: JSON carries no NaN.
    const auto withFPS = [](Settings settings, double fps) {
        return [settings, fps](PhoneStates& s) {
            s.connect("A", settings);
            s.controller().active()->settings->activeFPS = fps;
        };
    };
    // The widths run from 1920 down to 1911, so a lens's ten formats have ten different labels and
    // none is merged away.
    const auto manyLenses = [] {
        std::vector<Camera> lenses;
        for (int i = 0; i < 50; ++i) {
            std::vector<Camera::Format> formats;
            for (int j = 0; j < 10; ++j) {
                formats.push_back(format(1920 - j, 1080, 1, 60));
            }
            lenses.push_back(lens("Lens " + std::to_string(i), formats));
        }
        return phoneSettings("Many", lenses);
    };
    const struct {
        const char* name;
        std::function<void(PhoneStates&)> arrange;
        // The expected lists come in the order in which the loop below compares them. Each follows
        // the notation of entries().
        Entries devices, lenses, resolutions, rates;
    } cases[] = {
        {"a phone with two formats",
         one(phoneSettings("Solo", {back, lens("Front", {})})),
         {"Solo*"},
         {"Back*", "Front"},
         {"1080p 16:9*", "720p 16:9"},
         {"24", "30*"}},
        {"one resolution in two formats shows once",
         one(phoneSettings("P",
                           {lens("L", {format(1920, 1080, 1, 30), format(1920, 1080, 1, 60)})})),
         {"P*"},
         {"L*"},
         {"1080p 16:9*"},
         {"24", "30*"}},
        {"29.97 selects no rate",
         withFPS(phoneSettings("P", {back}), 29.97),
         {"P*"},
         {"Back*"},
         {"1080p 16:9*", "720p 16:9"},
         {"24", "30"}},
        {"a rate that is no number selects none",
         withFPS(phoneSettings("P", {back}), kNaN),
         {"P*"},
         {"Back*"},
         {"1080p 16:9*", "720p 16:9"},
         {"24", "30"}},
        {"a lens without formats",
         one(phoneSettings("P", {lens("Bare", {})})),
         {"P*"},
         {"Bare*"},
         {"(off)"},
         {"None*", "(off)"}},
        {"a phone without lenses",
         one(phoneSettings("P")),
         {"P*"},
         {"None*", "(off)"},
         {"None*", "(off)"},
         {"None*", "(off)"}},
        {"two phones of one name show once",
         [](PhoneStates& s) {
             // The phones differ in their ids and share a name. They have no lenses, so the other
             // pop-ups show their placeholders.
             s.connect("A", phoneSettings("Twin"));
             s.connect("B", phoneSettings("Twin"));
         },
         {"Twin*"},
         {"None*", "(off)"},
         {"None*", "(off)"},
         {"None*", "(off)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SidebarFixture f(c.arrange);
        EXPECT_EQ(entries(f.sidebar->deviceDropdown()), c.devices);
        EXPECT_EQ(entries(f.sidebar->lensDropdown()), c.lenses);
        EXPECT_EQ(entries(f.sidebar->resolutionDropdown()), c.resolutions);
        EXPECT_EQ(entries(f.sidebar->fpsDropdown()), c.rates);
    }

    SCOPED_TRACE("50 lenses with 500 formats in all");
    SidebarFixture f(one(manyLenses()));
    EXPECT_EQ(f.sidebar->lensDropdown()->count(), 50);
    // The resolutions come from the active lens alone: 10, not 500.
    EXPECT_EQ(f.sidebar->resolutionDropdown()->count(), 10);
    EXPECT_TRUE(f.sidebar->resolutionDropdown()->isEnabled());
    // The last lens is the one farthest from the entry selected at the start; its name has to come
    // back in the settings sent.
    f.choose(f.sidebar->lensDropdown(), QStringLiteral("Lens 49"));
    EXPECT_EQ(f.states.lastSentSettings()->activeLens()->name, "Lens 49");
}

// A name too long for the sidebar is cut in the pop-up; hovering the pop-up, or the entry in its
// list, shows it whole.
TEST(SidebarController, ALongPhoneNameIsShownWholeOnHovering) {
    const std::string name =
        "Anna's phone with a name far longer than any sidebar is wide, " + std::string(80, 'x');
    // The short-named phone connects first, so the long name has to be chosen and the tooltip is
    // tested on a changed selection.
    SidebarFixture f([&name](PhoneStates& s) {
        s.connect("A", phoneSettings("Short"));
        s.connect("B", phoneSettings(name));
    });
    f.choose(f.sidebar->deviceDropdown(), QString::fromStdString(name));
    QComboBox& devices = *f.sidebar->deviceDropdown();
    // This is the tooltip of the closed pop-up, which follows the selected entry; the one on the
    // entry in the list is checked below.
    EXPECT_EQ(devices.toolTip().toStdString(), name);
    const int entry = devices.findText(QString::fromStdString(name));
    ASSERT_GE(entry, 0);
    EXPECT_EQ(devices.itemData(entry, Qt::ToolTipRole).toString().toStdString(), name);
    // The text is wider than the pop-up, which proves that the name is really cut and the tooltip
    // needed.
    EXPECT_LT(devices.width(), devices.fontMetrics().horizontalAdvance(devices.currentText()));
}

TEST(SidebarController, ChoicesInThePopUpsChangeTheActivePhone) {
    const Camera back = lens("Back", {format(1920, 1080, 1, 60), format(1280, 720, 1, 60)});
    const Camera front = lens("Front", {format(1280, 720, 1, 30)});
    const struct {
        const char* name;
        // The pop-up is named by its getter, since the table is filled before a sidebar exists to
        // take it from.
        QComboBox* (SidebarController::*popUp)() const;
        QString title;
        // Three of the checks read the settings last sent to the phone. The one for the device
        // asks the controller which phone is active, as switching is not a setting.
        std::function<bool(const PhoneStates&)> done;
    } cases[] = {
        {"lens", &SidebarController::lensDropdown, QStringLiteral("Front"),
         [](const PhoneStates& s) { return s.lastSentSettings()->activeLens()->name == "Front"; }},
        {"resolution", &SidebarController::resolutionDropdown, QStringLiteral("720p 16:9"),
         [](const PhoneStates& s) {
             return s.lastSentSettings()->activeResolution() ==
                    Camera::Format::Resolution{1280, 720};
         }},
        {"frame rate", &SidebarController::fpsDropdown, QStringLiteral("60"),
         [](const PhoneStates& s) { return s.lastSentSettings()->activeFPS == 60.0; }},
        {"device", &SidebarController::deviceDropdown, QStringLiteral("Second"),
         [](const PhoneStates& s) { return s.controller().active()->settings->name == "Second"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair of phones for each case keeps one choice from affecting the next.
        SidebarFixture f([&](PhoneStates& s) {
            s.connect("A", phoneSettings("First", {back, front}));
            s.connect("B", phoneSettings("Second", {back}));
        });
        f.choose((f.sidebar.get()->*c.popUp)(), c.title);
        EXPECT_TRUE(c.done(f.states));
    }

    SCOPED_TRACE("the active phone's own name again sends nothing");
    SidebarFixture f([&](PhoneStates& s) { s.connect("A", phoneSettings("First", {back})); });
    // Counted once the sidebar stands, so whatever connecting has sent does not matter. Both
    // choices below name what is already active and must leave the count as it is.
    const size_t sent = f.states.channel->payloads.size();
    f.choose(f.sidebar->deviceDropdown(), QStringLiteral("First"));
    f.choose(f.sidebar->lensDropdown(), QStringLiteral("Back"));
    EXPECT_EQ(f.states.channel->payloads.size(), sent);
}

TEST(SidebarController, SwitchesShowAndChangeFlashlightAndMirroring) {
    SidebarFixture f([](PhoneStates& s) {
        // The two lenses differ in whether they have a flashlight, which the last step relies on.
        s.connect("A", phoneSettings("P", {lens("Torch", {format(1920, 1080, 1, 30)}, true),
                                           lens("Dark", {format(1920, 1080, 1, 30)}, false)}));
    });
    SidebarController& s = *f.sidebar;
    EXPECT_TRUE(s.flashSwitch()->isEnabled());
    EXPECT_TRUE(s.mirrorSwitch()->isEnabled());

    s.flashSwitch()->click();
    // Read before runQueued: the click runs the handler directly, so the settings have gone out by
    // the time click() returns.
    EXPECT_TRUE(f.states.lastSentSettings()->isFlashEnabled);
    runQueued();
    // The queued refresh has set the box from the phone's settings by now, so this checks the
    // record and not merely the click.
    EXPECT_TRUE(s.flashSwitch()->isChecked());

    s.mirrorSwitch()->click();
    EXPECT_TRUE(f.states.lastSentSettings()->isMirrored);
    runQueued();
    EXPECT_TRUE(s.mirrorSwitch()->isChecked());
    // The second click goes the other way. Both directions matter, because the handler passes on
    // the opposite of the box's state.
    s.mirrorSwitch()->click();
    EXPECT_FALSE(f.states.lastSentSettings()->isMirrored);

    f.choose(s.lensDropdown(), QStringLiteral("Dark"));
    // Choosing the other lens leads to a refresh that finds no flashlight on it and turns the
    // switch off for the user.
    EXPECT_FALSE(s.flashSwitch()->isEnabled());
}

TEST(SidebarController, TheSliderSendsAZoomOnlyWhenItsTenthChanges) {
    const struct {
        const char* name;
        double zoomLevel;
        double moved;
        bool sent;
    } cases[] = {
        {"1.04 to 1.06: 10 and 11", 1.04, 1.06, true},
        {"1.01 to 1.04: both 10", 1.01, 1.04, false},
        {"1.00 to 1.05: a half goes up", 1.0, 1.05, true},
        {"1.00 to 1.04", 1.0, 1.04, false},
        {"a level that is no number", kNaN, 1.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SidebarFixture f([&](PhoneStates& s) {
            // All the positions tried lie within 1 to 5, so the slider does not clamp them.
            auto settings = phoneSettings("P", {lens("L", {zoomFormat(1920, 1080, 1.0, 5.0)})});
            s.connect("A", settings);
        });
        // Written into the record after the sidebar was filled, so that the handler compares
        // against this level. No refresh follows that would move the slider to it.
        f.activeSettings().zoomLevel = c.zoomLevel;
        const size_t before = f.states.channel->payloads.size();
        // Moved outside updateControls, the slider behaves as if the user had moved it: the
        // handler runs within this call, and nothing has to be queued first.
        f.sidebar->zoomSlider()->setDoubleValue(c.moved);
        EXPECT_EQ(f.states.channel->payloads.size() > before, c.sent);
        if (c.sent) {
            // The tenth decides whether to send, but what is sent is the exact position, 1.06 and
            // not 1.1.
            EXPECT_DOUBLE_EQ(f.states.lastSentSettings()->zoomLevel, c.moved);
        }
    }
}

// The slider shows the phone's zoom (after a relaunch too), except while the user drags it:
// then a new format's range leaves the position where the user has it.
TEST(SidebarController, TheZoomSliderFollowsThePhoneUnlessTheUserDragsIt) {
    SidebarFixture f([](PhoneStates& s) {
        auto settings = phoneSettings(
            "P", {lens("L", {zoomFormat(1920, 1080, 1.0, 10.0), zoomFormat(1280, 720, 1.0, 5.0)})});
        // This zoom fits the first format's range of 1 to 10 but not the second's, which ends at
        // 5. It also has two decimals, so the slider's value and the rounded text can be told
        // apart: 8.16 is shown as 8.2×.
        settings.zoomLevel = 8.16;
        s.connect("A", settings);
    });
    ZoomSlider& slider = *f.sidebar->zoomSlider();
    EXPECT_TRUE(slider.isEnabled());
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 8.16);
    EXPECT_EQ(f.sidebar->zoomValueLabel()->text().toStdString(), "8.2×");

    // A copy, changed and sent back as the phone's own message, so the new zoom arrives by the
    // same way as a real answer.
    Settings phone = f.activeSettings();
    phone.zoomLevel = 2.5;
    f.states.send("A", phone);
    runQueued();
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 2.5);
    EXPECT_EQ(f.sidebar->zoomValueLabel()->text().toStdString(), "2.5×");

    // Dragging: the user's position holds through the phone's settings and a new range.
    slider.setSliderDown(true);
    slider.setDoubleValue(1.5);
    EXPECT_EQ(f.sidebar->zoomValueLabel()->text().toStdString(), "1.5×");
    // The move to 1.5 has gone into the record as the user's zoom. Setting the record to 3.0 makes
    // the two differ again; otherwise a refresh that wrongly moved the slider would go unnoticed.
    f.activeSettings().zoomLevel = 3.0;
    f.choose(f.sidebar->resolutionDropdown(), QStringLiteral("720p 16:9"));
    runQueued();
    // The new maximum proves that the refresh did run, so the unmoved position below is not just a
    // missed update.
    EXPECT_DOUBLE_EQ(slider.maxValue(), 5.0);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 1.5);

    // Let go, the next word from the phone moves it.
    slider.setSliderDown(false);
    // Copied anew because the resolution has changed since the first copy, which still holds the
    // old format.
    phone = f.activeSettings();
    phone.zoomLevel = 4.0;
    f.states.send("A", phone);
    runQueued();
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 4.0);
    EXPECT_EQ(f.sidebar->zoomValueLabel()->text().toStdString(), "4.0×");
}

TEST(SidebarController, ZoomRangesQtCannotHoldBecomeUsableOnes) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The first pair is what the phone's format says, the second what the slider should make of
    // it: an end that is not a number gets its default, inverted ends are swapped and ends too far
    // out are cut to the largest factor.
    const struct {
        const char* name;
        double minZoom, maxZoom;
        double shownMin, shownMax;
    } cases[] = {
        {"neither end a number", kNaN, kNaN, 1.0, 2.0},
        {"minimum not a number", kNaN, 3.0, 1.0, 3.0},
        {"inverted", 5.0, 1.0, 1.0, 5.0},
        {"beyond every phone", 1.0, 1e300, 1.0, ZoomSlider::largestFactor},
        {"infinite both ways", -kInf, kInf, -ZoomSlider::largestFactor, ZoomSlider::largestFactor},
        {"one point", 2.0, 2.0, 2.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SidebarFixture f([](PhoneStates& s) {
            s.connect("A", phoneSettings("P", {lens("L", {format(1920, 1080, 1, 30)})}));
        });
        // Not through JSON, which carries no NaN or infinity: as a phone record could hold them.
        Settings& settings = f.activeSettings();
        settings.setActiveLens(lens("L", {zoomFormat(1920, 1080, c.minZoom, c.maxZoom)}));
        // Changing the record told nobody, so the refresh is asked for here.
        f.sidebar->refresh();
        runQueued();
        const ZoomSlider& slider = *f.sidebar->zoomSlider();
        EXPECT_DOUBLE_EQ(slider.minValue(), c.shownMin);
        EXPECT_DOUBLE_EQ(slider.maxValue(), c.shownMax);
        // These are the slider's integer bounds and position, which a zoom too large for an int
        // could upset even when the factors above look right.
        EXPECT_LE(slider.minimum(), slider.value());
        EXPECT_LE(slider.value(), slider.maximum());
        EXPECT_TRUE(slider.isEnabled());
    }
}

TEST(SidebarController, SectionsStackWithASeparatorAndKeepTheirFoldAcrossLaunches) {
    SidebarFixture f;
    QVBoxLayout& stack = *f.sidebar->stackView();
    // Two sections and the separator between them.
    ASSERT_EQ(stack.count(), 3);
    EXPECT_EQ(qobject_cast<CollapsableBox*>(stack.itemAt(0)->widget())->name(),
              QStringLiteral("Camera Settings"));
    EXPECT_NE(qobject_cast<NSSeparator*>(stack.itemAt(1)->widget()), nullptr);
    EXPECT_EQ(qobject_cast<CollapsableBox*>(stack.itemAt(2)->widget())->name(),
              QStringLiteral("Image Transformations"));
    for (const char* name :
         {"collapsableSection-Camera Settings", "collapsableSection-Image Transformations"}) {
        // Building the sections has already stored both as open, before any click.
        EXPECT_EQ(f.defaults->objectForKey(QString::fromLatin1(name)), QVariant(true)) << name;
    }

    CollapsableBox* camera = f.sidebar->section(QStringLiteral("Camera Settings"));
    camera->onHeaderClick(camera->nameView());
    // The same defaults serve the new sidebar. The old view is gone after this, and camera with
    // it, so the sections are looked up again below.
    f.makeSidebar();

    // isHidden is used because the sidebar is never put on screen: isVisible would be false for
    // the open section as well.
    EXPECT_TRUE(f.sidebar->section(QStringLiteral("Camera Settings"))
                    ->collapsableContentView()
                    ->isHidden());
    EXPECT_FALSE(f.sidebar->section(QStringLiteral("Image Transformations"))
                     ->collapsableContentView()
                     ->isHidden());
    EXPECT_EQ(f.defaults->objectForKey(QStringLiteral("collapsableSection-Camera Settings")),
              QVariant(false));
}

// Under the address sanitizer a queued refresh or a notification reaching the freed sidebar stops
// the test.
TEST(SidebarController, NothingReachesASidebarThatWent) {
    SidebarFixture f([](PhoneStates& s) { s.connect("A", phoneSettings("P")); });
    // This update is still in the queue when the sidebar goes, the first of three ways to reach
    // it; new settings and a disconnection follow once it is gone.
    f.sidebar->refresh();
    f.sidebar.reset();
    f.states.send("A", phoneSettings("Renamed"));
    f.states.channel->disconnectPhone("A");
    // Handles whatever is still queued. The sidebar's own update was dropped together with
    // receiver_, its context object.
    runQueued();
    SUCCEED();
}

}  // namespace
}  // namespace lumivar
