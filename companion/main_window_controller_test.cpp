/*
 * Drives the main window's controller through its widgets, menus, toolbar and saved state, with a
 * test link playing the phones. Each test gets a fresh link and defaults file from the fixture,
 * creates a window on them, and then restores state maps, triggers actions or sends phone
 * messages. Queued events are run between an action and the checks that depend on them. Tests of
 * opening, closing and quitting put an Application and an AppDelegate on the same link:
 * finishLaunching() first, then reopenApplication(), after which the application hands out the
 * window's controller.
 */
#include "companion/main_window_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companion/app_delegate.h"
#include "companion/application.h"
#include "companion/pop_up_button.h"
#include "companion/testing/fake_web_phone_service.h"
#include "companion/testing/main_window_test_api.h"
#include "companion/testing/phone_states.h"
#include "companion/testing/run_events_until.h"

namespace lumivar {
namespace {

using testing::format;
using testing::isSidebarCollapsed;
using testing::lens;
using testing::menuEntry;
using testing::phoneSettings;
using testing::PhoneStates;
using testing::runQueued;
using testing::splitView;
using testing::statusMessage;
using testing::toolbarItem;
using TestApi = MainWindowController::TestApi;

// Builds the kind of map restoreState() takes. Without a second argument the collapsed key is left
// out altogether, which is not the same as storing false: the table below expects {250, 550} alone
// to change nothing, and the same widths with false to be applied.
QVariantMap state(QVariant widths, QVariant collapsed = {}) {
    QVariantMap result{{QStringLiteral("mainWindowWidthsStateKey"), std::move(widths)}};
    if (collapsed.isValid()) {
        result.insert(QStringLiteral("sidebarCollapsedKey"), collapsed);
    }
    return result;
}

// The phone-bound state messages (103) of the log, as "video=true" or "video=false".
std::vector<std::string> videoStates(const PhoneStates& states) {
    // The text is cut from "video=" up to the next ")", so a line ending in "video=true)" gives
    // "video=true". Lines without "video=" are skipped, and the log's order is kept, which lets a
    // test compare the whole sequence.
    std::vector<std::string> result;
    for (const auto& line : states.sends()) {
        if (const auto at = line.find("video="); at != std::string::npos) {
            result.push_back(line.substr(at, line.find(')', at) - at));
        }
    }
    return result;
}

// GoogleTest makes a new fixture object for each test, so a layout saved by one test cannot reach
// the next. Windows opened within one test do share the link and the defaults.
class MainWindowTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test works with a defaults path
    // in a folder that could not be made.
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    // A loaded and shown window of that width.
    std::shared_ptr<MainWindowController> open(int width = 900) {
        // A window comes up with the frame stored in the defaults, as the test of the defaults
        // file shows. The requested width is therefore set after showing, and the queued events
        // run last so that the layout has settled before a test measures it.
        auto main = MainWindowController::create({states_.link, defaults_, {}, {}});
        main->showWindow();
        main->window()->resize(width, 500);
        runQueued();
        return main;
    }
    static int sidebarWidth(const MainWindowController& main) {
        // value(0) gives 0 for an empty list, where indexing would assert.
        return splitView(main)->sizes().value(0);
    }
    // The app's services with a tray, and no browser phone service anywhere (none is started).
    AppDelegate::Services appServices() const {
        AppDelegate::Services services;
        services.defaults = defaults_;
        services.isSystemTrayAvailable = [] { return true; };
        // Both paths lie in a folder that should not exist, so a pairing left on the machine by a
        // real run cannot change a test's result. The launcher is the recording one for the same
        // reason.
        services.pairingFile = std::filesystem::path("/nonexistent/lumivar/web-phone.pairing");
        services.webPhoneControl = std::filesystem::path("/nonexistent/lumivar/web-phone.control");
        services.webPhoneLauncher = std::make_shared<testing::RecordingLauncher>();
        return services;
    }

    PhoneStates states_;
    // The order of these three members matters: the path is made from the folder, and the defaults
    // from the path, each in its initializer. Destruction runs the other way, so the fixture lets
    // go of the defaults before the folder is deleted.
    QTemporaryDir folder_;
    QString defaultsPath_ = folder_.filePath(QStringLiteral("defaults.json"));
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(defaultsPath_);
};

TEST_F(MainWindowTest, SplitViewStateIsAppliedOnlyWhenWellFormedAndItFits) {
    // This is 2^62. Two such widths add up to 2^63, one more than a qlonglong can hold, so the row
    // with both checks that the sum is not trusted to stay in range.
    const qlonglong huge = qlonglong{1} << 62;
    // The split view needs both widths and one point for the handle between them: 250 + 550 + 1 =
    // 801, too much for a 700-point window and fine in a 900-point one. A collapsed sidebar takes
    // no room, so then only the 550 count. A state that is malformed in one value is refused
    // whole, its collapsed flag included.
    const struct {
        const char* name;
        int windowWidth;
        QVariantMap state;
        // The sidebar's width once it is expanded again; 0: the layout does not change.
        int sidebar;
        // Whether the sidebar is collapsed right after the restore.
        bool collapsed;
    } cases[] = {
        {"the registered default alone", 900, state(QVariantList{250, 550}), 0, false},
        {"801 points needed in a 700-point window", 700, state(QVariantList{250, 550}, false), 0,
         false},
        {"the same in a 900-point window", 900, state(QVariantList{250, 550}, false), 250, false},
        {"collapsed needs only 550 of the 700 points", 700, state(QVariantList{250, 550}, true),
         250, true},
        {"collapsed, read back from JSON as doubles", 900, state(QVariantList{250.0, 550.0}, true),
         250, true},
        {"one width", 900, state(QVariantList{250}, false), 0, false},
        {"three widths", 900, state(QVariantList{250, 300, 300}, false), 0, false},
        {"a width with a fraction", 900, state(QVariantList{250.5, 550}, false), 0, false},
        {"a width as text", 900, state(QVariantList{QStringLiteral("250"), 550}, false), 0, false},
        {"widths as text", 900, state(QStringLiteral("250,550"), false), 0, false},
        {"collapsed as text", 900, state(QVariantList{250, 550}, QStringLiteral("false")), 0,
         false},
        {"a negative width", 900, state(QVariantList{-100, 550}, false), 0, false},
        {"a huge width", 900, state(QVariantList{huge, huge}, false), 0, false},
        {"10 MB of text as widths", 900, state(QString(10 << 20, QLatin1Char('7')), false), 0,
         false},
        {"a huge sidebar, collapsed", 900, state(QVariantList{huge, 550}, true), 0, false},
        {"a sidebar wider than the window, collapsed", 900, state(QVariantList{5000, 550}, true),
         -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto main = open(c.windowWidth);
        // Measured before the restore, so that rows expecting no change compare with the width
        // this very window came up with, not with a fixed number.
        const int before = sidebarWidth(*main);

        main->restoreState(c.state);
        runQueued();
        EXPECT_EQ(isSidebarCollapsed(*main), c.collapsed);
        main->toggleSidebar(nullptr);
        if (c.collapsed) {
            runQueued();
            EXPECT_FALSE(isSidebarCollapsed(*main));
        }
        // A value of -1 takes neither branch. Its row stores a 5000-point sidebar for a 900-point
        // window, which no layout can give, so only the collapse and the upper bound below are
        // checked.
        if (c.sidebar > 0) {
            // Never narrower than the sidebar's own texts need.
            EXPECT_EQ(sidebarWidth(*main),
                      std::max(c.sidebar,
                               main->sidebarViewController()->view()->minimumSizeHint().width()));
        } else if (c.sidebar == 0) {
            EXPECT_EQ(sidebarWidth(*main), before);
        }
        // Holds for every row, whatever was stored: the sidebar may not outgrow the window.
        EXPECT_LE(sidebarWidth(*main), c.windowWidth);
    }
}

TEST_F(MainWindowTest, SavedStateHoldsTheWidthsWithACollapsedSidebarAs240) {
    const auto main = open(900);
    // The stored widths need 300 + 500 + 1 = 801 points and the window has 900. The sidebar gets
    // its 300 and the content takes what is left beside the handle, 900 - 300 - 1 = 599, which is
    // the second width expected below.
    main->restoreState(state(QVariantList{300, 500}, false));
    runQueued();
    EXPECT_EQ(main->saveState(),
              (QVariantMap{{QStringLiteral("windowFullScreenState"), false},
                           {QStringLiteral("mainWindowWidthsStateKey"), QVariantList{300, 599}},
                           {QStringLiteral("sidebarCollapsedKey"), false}}));

    main->toggleSidebar(nullptr);
    runQueued();
    const QVariantMap collapsed = main->saveState();
    EXPECT_EQ(collapsed.value(QStringLiteral("mainWindowWidthsStateKey")).toList().value(0), 240);
    EXPECT_EQ(collapsed.value(QStringLiteral("sidebarCollapsedKey")), QVariant(true));
}

TEST_F(MainWindowTest, TheLayoutComesBackFromTheDefaultsFileAndFromASavedSession) {
    // Within the offscreen platform's 800 x 600 screen, which a restored frame never exceeds.
    constexpr int kWidth = 760;
    {
        // Both windows of this block are open at the same time, so the collapse has to travel
        // through the coder map and not through what a controller saves when it goes.
        const auto main = open(kWidth);
        main->toggleSidebar(nullptr);
        QVariantMap coder;
        TestApi(*main).encodeRestorableState(coder);
        const auto restored = open(kWidth);
        TestApi(*restored).decodeRestorableState(coder);
        EXPECT_TRUE(isSidebarCollapsed(*restored));
    }
    {
        // The inner scope is needed: the state reaches the file as the controller is destroyed,
        // and the file is read again only after that. The widths fit, as 320 + 400 + 1 = 721 is
        // below 760.
        const auto main = open(kWidth);
        main->restoreState(state(QVariantList{320, 400}, false));
        runQueued();
        ASSERT_EQ(sidebarWidth(*main), 320);
        // Going, the controller saves the window's state.
    }
    // A new run reads the file anew: its numbers come back as JSON gives them.
    const auto reread = std::make_shared<UserDefaults>(defaultsPath_);
    // Created on the reread defaults and without open(), whose resize would hide whether the width
    // came from the stored frame.
    const auto main = MainWindowController::create({states_.link, reread, {}, {}});
    main->showWindow();
    runQueued();
    EXPECT_EQ(main->window()->width(), kWidth);
    // Showing the window brings back its frame; the split view's layout is handed over separately,
    // as the map stored under "windowState". The 320 now has to be accepted in the number type
    // JSON gives.
    main->restoreState(reread->objectForKey(QStringLiteral("windowState")).toMap());
    runQueued();
    EXPECT_EQ(sidebarWidth(*main), 320);
    EXPECT_FALSE(isSidebarCollapsed(*main));

    // The value under "windowState" is a text or a number here, not a map. The collapsed key
    // beside it is on the wrong level and must be ignored: a decoder that fell back to the outer
    // map would collapse the sidebar.
    for (const QVariant& notAState : {QVariant(QStringLiteral("windowState")), QVariant(7)}) {
        TestApi(*main).decodeRestorableState({{QStringLiteral("windowState"), notAState},
                                              {QStringLiteral("sidebarCollapsedKey"), true}});
        EXPECT_FALSE(isSidebarCollapsed(*main));
    }
}

TEST_F(MainWindowTest, FullScreenIsEnteredOnceWhateverTimesTheStateIsRestored) {
    const auto main = open();
    const QVariantMap fullScreen{{QStringLiteral("windowFullScreenState"), true}};

    // Two restores before any event is handled. If restoring flipped the mode where it should set
    // it, the second call would undo the first.
    main->restoreState(fullScreen);
    main->restoreState(fullScreen);
    runQueued();

    EXPECT_TRUE(main->window()->isFullScreen());
    EXPECT_EQ(main->saveState().value(QStringLiteral("windowFullScreenState")), QVariant(true));
    // Restoring can enter full screen but does not leave it: neither a text nor a false takes the
    // window out again.
    main->restoreState({{QStringLiteral("windowFullScreenState"), QStringLiteral("true")}});
    main->restoreState({{QStringLiteral("windowFullScreenState"), false}});
    EXPECT_TRUE(main->window()->isFullScreen());
}

TEST_F(MainWindowTest, AStoredFrameThatCannotBeUsedLeavesTheWindowOnAScreen) {
    // Never shown; it only serves to produce well-formed geometry bytes for a 5000 x 4000 window
    // at (9000, 7000), far outside the test's screen.
    QWidget elsewhere;
    elsewhere.setGeometry(9000, 7000, 5000, 4000);
    const struct {
        const char* name;
        QVariant frame;
    } cases[] = {
        {"from a larger screen, off this one", elsewhere.saveGeometry()},
        {"bytes that are no frame", QByteArray(64, '\x7f')},
        {"a text", QStringLiteral("0,0,800,600")},
        {"10 MB of bytes", QByteArray(10 << 20, '\x01')},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Application application([] {});
    AppDelegate::Services services;
    services.defaults = defaults_;
    services.isSystemTrayAvailable = [] { return true; };
    AppDelegate delegate(application, states_.link, std::move(services));
    // Has to come before the first reopenApplication() below. One application serves all rows, so
    // each row also opens the window again after a close.
    application.finishLaunching();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame must be stored before the window is opened, since it is read on opening. Each
        // row writes its own, replacing whatever the previous window left under this key.
        ASSERT_TRUE(
            defaults_->setObject(c.frame, WindowLayout::frameKey(QStringLiteral("MainWindow"))));
        // As "Open Lumivar" does: the window shown, then its saved state and frame restored.
        delegate.reopenApplication();
        runQueued();
        const auto main = application.mainWindowController();
        ASSERT_NE(main, nullptr);
        // frameGeometry() includes the window's decoration, so the size limits below apply to all
        // that is seen. For the position it is enough that a part of the frame lies on the screen.
        const QRect frame = main->window()->frameGeometry();
        EXPECT_TRUE(screen.intersects(frame)) << frame.x() << "," << frame.y();
        EXPECT_LE(frame.width(), screen.width());
        EXPECT_LE(frame.height(), screen.height());
        // Closes the window so that the next row's reopen restores a frame anew and does not just
        // raise the one already there.
        delegate.closeApplication();
    }
}

TEST_F(MainWindowTest, CameraAndMicrophoneItemsToggleTheActivePhoneAndShowItsState) {
    const struct {
        const char* name;
        bool phone;
        bool micOn;
        // The toolbar item clicked, whose image is looked at.
        const char* item;
        // Checks the settings last sent to the phone. Left empty in the rows without a phone,
        // where the click must send nothing at all.
        std::function<bool(const Settings&)> sent;
        const char* image;
    } cases[] = {
        {"camera without a phone", false, false, "Camera", {}, "SF_camera_filled_slash"},
        {"microphone without a phone", false, false, "Microphone", {}, "SF_mic_filled_slash"},
        {"camera turned on", true, false, "Camera",
         [](const Settings& s) { return s.isCameraEnabled; }, "SF_camera_filled"},
        {"microphone turned off", true, true, "Microphone",
         [](const Settings& s) { return !s.isMicrophoneEnabled; }, "SF_mic_filled_slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A link of its own for each row, not the fixture's, so that neither a phone nor sent
        // payloads carry over from the row before.
        PhoneStates states;
        if (c.phone) {
            Settings settings = phoneSettings("P", {lens("L", {format(1920, 1080, 1, 30)})});
            settings.isMicrophoneEnabled = c.micOn;
            states.connect("A", settings);
        }
        const auto main = MainWindowController::create({states.link, defaults_, {}, {}});
        main->showWindow();
        runQueued();
        // Counted after the window is up and its events have run, because opening the window
        // itself sends messages to connected phones.
        const size_t before = states.channel->payloads.size();
        QAction* item = toolbarItem(*main, QString::fromLatin1(c.item));
        ASSERT_NE(item, nullptr);

        item->trigger();
        runQueued();

        if (c.sent) {
            ASSERT_NE(states.lastSentSettings(), nullptr);
            EXPECT_TRUE(c.sent(*states.lastSentSettings()));
        } else {
            EXPECT_EQ(states.channel->payloads.size(), before);
        }
        // The test sends no answer for the phone here, so the image follows the change that was
        // asked for. Without a phone the click leaves the crossed-out image in place.
        EXPECT_EQ(item->property("imageName").toString().toStdString(), c.image);
    }
}

TEST_F(MainWindowTest, ToolbarImagesFollowThePhoneAlsoWhenItGoes) {
    Settings settings = phoneSettings("P");
    settings.isCameraEnabled = true;
    settings.isMicrophoneEnabled = true;
    states_.connect("A", settings);
    const auto main = open();
    // The two actions are looked up once and kept across the disconnect, so the images must change
    // on these same objects; a toolbar that was rebuilt would not do.
    const QAction* camera = toolbarItem(*main, QStringLiteral("Camera"));
    const QAction* microphone = toolbarItem(*main, QStringLiteral("Microphone"));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(camera->property("imageName"), QStringLiteral("SF_camera_filled"));
    EXPECT_EQ(microphone->property("imageName"), QStringLiteral("SF_mic_filled"));
    // The name is only a property on the action. This makes sure that a picture was set with it.
    EXPECT_FALSE(camera->icon().isNull());

    // Both were on until now. Once the phone has gone there are no settings to read, and the
    // images fall back to the crossed-out ones.
    states_.channel->disconnectPhone("A");
    runQueued();

    EXPECT_EQ(camera->property("imageName"), QStringLiteral("SF_camera_filled_slash"));
    EXPECT_EQ(microphone->property("imageName"), QStringLiteral("SF_mic_filled_slash"));
}

TEST_F(MainWindowTest, TheSidebarItemSaysWhatItWillDo) {
    const auto main = open();
    // menuEntry() finds an entry by its text, and that text changes with the sidebar. The action
    // is therefore looked up once and used through the pointer from then on.
    QAction* entry = menuEntry(*main, QStringLiteral("View"), QStringLiteral("Hide Sidebar"));
    ASSERT_NE(entry, nullptr);
    QAction& item = *entry;
    EXPECT_EQ(item.text(), QStringLiteral("Hide Sidebar"));
    EXPECT_TRUE(item.isEnabled());

    item.trigger();
    EXPECT_TRUE(isSidebarCollapsed(*main));
    // The item is validated as the sidebar changes: it stays enabled.
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.text(), QStringLiteral("Show Sidebar"));
    EXPECT_EQ(TestApi(*main).sidebarMenuItemText(), QStringLiteral("Hide Sidebar"));

    // The toolbar's item acts on the same sidebar, and the menu entry's text has to follow
    // although the entry itself was not clicked.
    toolbarItem(*main, QStringLiteral("Sidebar"))->trigger();
    EXPECT_FALSE(isSidebarCollapsed(*main));
    EXPECT_EQ(item.text(), QStringLiteral("Hide Sidebar"));
}

TEST_F(MainWindowTest, PhonesAreAskedForVideoWhileTheWindowIsOpen) {
    states_.connect("A", phoneSettings("First"));
    states_.connect("B", phoneSettings("Second"));
    // Drops what was logged while the phones connected, so the counts below hold only the messages
    // the window causes.
    states_.log->clear();

    auto main = open();
    EXPECT_TRUE(states_.controller().isTransmittingVideo());
    // One message for each connected phone, not just for the active one.
    EXPECT_EQ(videoStates(states_), (std::vector<std::string>{"video=true", "video=true"}));

    main->window()->close();
    EXPECT_FALSE(states_.controller().isTransmittingVideo());
    EXPECT_EQ(videoStates(states_),
              (std::vector<std::string>{"video=true", "video=true", "video=false", "video=false"}));
    EXPECT_TRUE(defaults_->objectForKey(QStringLiteral("windowState")).isValid());
    // Closing is enough to release the views, even while the controller itself is still held here.
    EXPECT_EQ(main->sidebarViewController(), nullptr);

    // Destroyed: the close handling runs again and sends nothing new.
    main.reset();
    runQueued();
    EXPECT_EQ(videoStates(states_).size(), 4u);
    // The window and its controller are gone by now. There is no result to compare; the message
    // just has to pass without reaching anything that was destroyed.
    states_.send("A", phoneSettings("Renamed"));
    runQueued();
}

// The app's own storyboard: "Open Lumivar" shows this window, its close button returns the app
// to the tray, and the window's File > Close does the same from inside the window's menu.
TEST_F(MainWindowTest, TheAppOpensThisWindowAndClosingItReturnsToTheTray) {
    Application application([] {});
    AppDelegate::Services services;
    services.defaults = defaults_;
    services.isSystemTrayAvailable = [] { return true; };
    AppDelegate delegate(application, states_.link, std::move(services));
    application.finishLaunching();

    const struct {
        const char* name;
        // Takes the controller by reference, so that a row does not hold a shared pointer to it
        // while closing it.
        std::function<void(MainWindowController&)> close;
    } cases[] = {
        // Qt reports the last window closed from its event loop only; here the test does.
        {"the close button",
         [](MainWindowController& main) {
             main.window()->close();
             emit qApp->lastWindowClosed();
         }},
        {"File > Close",
         [](MainWindowController& main) {
             menuEntry(main, QStringLiteral("File"), QStringLiteral("Close"))->trigger();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reopenApplication();
        auto main =
            std::dynamic_pointer_cast<MainWindowController>(application.mainWindowController());
        // The cast gives null if the application shows another kind of window controller, so this
        // also checks which window the app opens.
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(main->window()->isVisible());
        EXPECT_EQ(application.activationPolicy(), ActivationPolicy::regular);
        EXPECT_TRUE(states_.controller().isTransmittingVideo());
        // Runs before the test lets go of its pointer, so that no queued work of the opening is
        // left when the close begins.
        runQueued();
        // Only the app holds the controller, which goes while its window closes.
        MainWindowController& shown = *main;
        // Lets the test see the controller's end without delaying it. The reference above stays
        // usable after the reset because the application still owns the controller, but it must
        // not be used once the close has run.
        const std::weak_ptr<MainWindowController> held = main;
        main.reset();

        c.close(shown);
        runQueued();

        EXPECT_TRUE(held.expired());
        EXPECT_EQ(application.activationPolicy(), ActivationPolicy::accessory);
        EXPECT_EQ(application.mainWindowController(), nullptr);
        EXPECT_FALSE(states_.controller().isTransmittingVideo());
        // Closing only goes back to the tray. The second row depends on it too, as it reopens the
        // window with the same application and delegate.
        EXPECT_FALSE(application.isTerminated());
    }
}

// File > Quit Lumivar ends the app as the tray's item does, whatever "keepMenuBarRunning" says;
// each entry shows the shortcut that works in the window, and an updater the app does not have
// is not offered.
TEST_F(MainWindowTest, TheFileMenuClosesOrQuitsAndOnlyAnUpdaterThereIsIsOffered) {
    for (const bool withUpdater : {false, true}) {
        SCOPED_TRACE(withUpdater ? "with an updater" : "without an updater");
        // A new application for each turn, since the turn ends with this one terminated.
        Application application([] {});
        AppDelegate::Services services = appServices();
        if (withUpdater) {
            // An empty function will do: whether the entry is offered depends on the function
            // being there, and the test never runs it.
            services.checkForUpdates = [](QObject*) {};
        }
        AppDelegate delegate(application, states_.link, std::move(services));
        application.finishLaunching();
        delegate.reopenApplication();
        const auto main =
            std::dynamic_pointer_cast<MainWindowController>(application.mainWindowController());
        ASSERT_NE(main, nullptr);

        QAction* close = menuEntry(*main, QStringLiteral("File"), QStringLiteral("Close"));
        QAction* quit = menuEntry(*main, QStringLiteral("File"), QStringLiteral("Quit Lumivar"));
        ASSERT_NE(close, nullptr);
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(close->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
        EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QAction* updates =
            menuEntry(*main, QStringLiteral("Help"), QStringLiteral("Check for Updates…"));
        // An entry that is missing and one that is there but hidden both count as not offered.
        EXPECT_EQ(updates != nullptr && updates->isVisible(), withUpdater);
        // Help > Connect a Phone… opens the tray item's window.
        QAction* connectPhone =
            menuEntry(*main, QStringLiteral("Help"), QStringLiteral("Connect a Phone…"));
        ASSERT_NE(connectPhone, nullptr);
        connectPhone->trigger();
        runQueued();
        ASSERT_NE(delegate.connectPhoneWindow(), nullptr);
        EXPECT_TRUE(delegate.connectPhoneWindow()->isVisible());

        quit->trigger();
        runQueued();
        // The setting that keeps the app in the tray is on, and the app still ends: Quit does not
        // ask it.
        EXPECT_TRUE(defaults_->boolForKey(QStringLiteral("keepMenuBarRunning")));
        EXPECT_TRUE(application.isTerminated());
    }
}

// Without a phone the preview offers the browser phone: its button opens the window the tray's
// and Help's "Connect a Phone…" open.
TEST_F(MainWindowTest, ThePreviewWithoutAPhoneOpensConnectAPhone) {
    Application application([] {});
    AppDelegate::Services services = appServices();
    AppDelegate delegate(application, states_.link, std::move(services));
    application.finishLaunching();
    delegate.reopenApplication();
    const auto main =
        std::dynamic_pointer_cast<MainWindowController>(application.mainWindowController());
    ASSERT_NE(main, nullptr);
    runQueued();
    ASSERT_EQ(main->previewController()->state(), CameraState::noPhone);
    QPushButton* button = main->previewController()->stateView()->actionButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("Connect a Phone…"));
    // The window does not exist before the click, so the one found afterwards was opened by the
    // button.
    EXPECT_EQ(delegate.connectPhoneWindow(), nullptr);

    button->click();
    runQueued();
    ASSERT_NE(delegate.connectPhoneWindow(), nullptr);
    EXPECT_TRUE(delegate.connectPhoneWindow()->isVisible());
    delegate.connectPhoneWindow()->close();
}

// The microphone of a phone that has none stays off: the window says so, as it says when the
// phone is slow to answer or does not answer at all.
TEST_F(MainWindowTest, APhoneThatRefusesOrIsSlowToApplyAChangeIsToldOf) {
    Settings settings = phoneSettings("Anna's Phone", {lens("L", {format(1920, 1080, 1, 30)})});
    settings.isCameraAvailable = true;
    settings.isMicrophoneAvailable = false;
    states_.connect("A", settings);
    const auto main = open();
    // The tooltip says so before anything is clicked; it comes from the settings the phone sent on
    // connecting.
    EXPECT_EQ(toolbarItem(*main, QStringLiteral("Microphone"))->toolTip(),
              QStringLiteral("Anna's Phone has no microphone: it stays off"));

    struct Case {
        const char* name;
        // The toolbar item clicked.
        const char* item;
        // What the phone does once asked: answers with these settings, or nothing.
        std::function<void(Settings&)> answer;
        // Decides which half of the loop runs: true sends the phone's answer and checks it, false
        // goes on to the timers.
        bool answers;
        // What the window says after the answer, and after the timers ran out.
        const char* said;
        // Null in the rows whose phone answers, as the loop moves on before reading it.
        const char* saidLater;
    };
    const Case cases[] = {
        {"microphone asked for, the phone has none", "Microphone",
         [](Settings& s) { s.isMicrophoneEnabled = false; }, true,
         "Anna's Phone has no microphone: it stays off.", nullptr},
        {"camera asked for and turned on", "Camera", [](Settings& s) { s.isCameraEnabled = true; },
         true, "", nullptr},
        {"camera asked for, no answer",
         "Camera",
         {},
         false,
         "",
         "Waiting for Anna's Phone to change the camera…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, taken before the click, so that a row can edit it into the phone's answer
        // without touching the settings the controller holds. The rows share one phone and run in
        // order: the last one starts with the camera the row before turned on.
        Settings phone = *states_.controller().active()->settings;
        toolbarItem(*main, QString::fromLatin1(c.item))->trigger();
        // Right after the click the window says nothing yet; a message appears only with the
        // phone's answer or as a timer runs out.
        EXPECT_EQ(statusMessage(*main), QString());
        if (c.answers) {
            c.answer(phone);
            states_.send("A", phone);
            runQueued();
            EXPECT_EQ(statusMessage(*main).toStdString(), c.said);
            continue;
        }
        // The timers' moments, without waiting for them.
        TestApi(*main).settingRequests().stillWaiting();
        EXPECT_EQ(statusMessage(*main).toStdString(), c.saidLater);
        // Follows stillWaiting() as it would in a real wait: first the window says that it waits,
        // then that no answer came.
        TestApi(*main).settingRequests().giveUp();
        EXPECT_EQ(statusMessage(*main).toStdString(),
                  "Anna's Phone has not answered: the camera may not have changed.");
    }
}

// At the window's smallest the sidebar scrolls, and its scroll bar sits beside the controls,
// never over them; the pop-ups' own texts ("No devices available") show whole.
TEST_F(MainWindowTest, AtItsMinimumSizeTheSidebarCutsNoTextAndCoversNoControl) {
    const auto main = open();
    // Qt does not let a window go below its minimum size, so asking for 1 x 1 gives the smallest
    // size there is, whatever the platform's fonts make of it.
    main->window()->resize(1, 1);
    runQueued();
    const QSize minimum = main->window()->size();
    // Shows that the resize took effect; at the 900 points the window opened with, the checks
    // below would prove little.
    ASSERT_LT(minimum.width(), 900);
    ASSERT_GE(minimum.width(), main->window()->minimumSizeHint().width());

    auto* area = qobject_cast<QScrollArea*>(main->sidebarViewController()->view());
    ASSERT_NE(area, nullptr);
    // Needed for the rest to mean anything: with no scroll bar in sight, nothing could be covered
    // by it.
    ASSERT_TRUE(area->verticalScrollBar()->isVisible()) << "the window is tall enough for all";
    const QRect viewport = area->viewport()->rect();
    std::vector<QWidget*> controls;
    for (QWidget* each : area->widget()->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(each) || qobject_cast<QAbstractButton*>(each) ||
            qobject_cast<QSlider*>(each)) {
            controls.push_back(each);
        }
    }
    // Guards against a search that finds nothing, which would let the loop below pass without a
    // single check.
    ASSERT_GE(controls.size(), 9u);
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className() + std::string(" ") +
                     control->accessibleName().toStdString());
        // The control's place is translated into the viewport's coordinates. Only left and right
        // are compared, because a control above or below the visible part can be scrolled to. Both
        // right() values count the last pixel inside: a control 100 wide at 0 just fits a viewport
        // 100 wide, with 99 on both sides.
        const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        EXPECT_GE(shown.left(), viewport.left());
        EXPECT_LE(shown.right(), viewport.right());
    }
    for (auto* popUp : area->widget()->findChildren<PopUpButton*>()) {
        SCOPED_TRACE(popUp->currentText().toStdString());
        // The room the pop-up has for its title against the width of the current text in its own
        // font; less room would mean a cut text.
        EXPECT_GE(popUp->titleWidth(),
                  popUp->fontMetrics().horizontalAdvance(popUp->currentText()));
    }
}

}  // namespace
}  // namespace lumivar
