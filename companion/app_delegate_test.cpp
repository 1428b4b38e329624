/*
 * Drives an AppDelegate through a real Application and checks the outcome: windows, activation
 * policy, saved defaults, alerts, and whether the app ends. The fixture hands the delegate
 * services that record a call instead of acting on it, so a test makes a request and then reads
 * made_, opened_, alerts_ or eventLoopEnds_. Requests come in through Application, through the
 * delegate's own commands, or as signals emitted by hand on qApp and the tray icon. The defaults
 * live in a real temporary file, so a second reader can prove what was written and what is merely
 * registered.
 */
#include "companion/app_delegate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "companion/testing/fake_web_phone_service.h"
#include "companion/testing/run_events_until.h"
#include "companion/testing/test_main_window_controller.h"
#include "platform/bundle/plugin_bundle_location.h"
#include "platform/bundle/testing/plugin_bundle_fixture.h"
#include "platform/system/system_log.h"
#include "shared/link/devices/testing/fake_peer_channel.h"

namespace lumivar {
namespace {

using testing::TestMainWindowController;

const QString kKeep = QStringLiteral("keepMenuBarRunning");
// Has to equal the state the delegate registers as its fallback: tests compare against it where
// nothing was saved before.
const QVariantMap kRegisteredWindowState{
    {QStringLiteral("mainWindowWidthsStateKey"), QVariantList{250, 550}}};

class RecordingAlerts : public AlertPresenter {
  public:
    // Returns at once, so a test that triggers an alert does not block waiting for a button; 0 is
    // the answer the caller gets.
    int runModal(const Alert& alert) override {
        shown.push_back(alert);
        return 0;
    }
    std::vector<Alert> shown;
};

// The app's log lines while it lives.
class LogRecorder {
  public:
    LogRecorder() {
        // The capture holds this, so the recorder must stay at its address and clear the capture
        // before it goes.
        setSystemLogCapture([this](LogLevel, std::string_view, std::string_view category,
                                   std::string_view message) {
            if (category == "app") {
                // Guards lines_ against a line logged from another thread while the test counts.
                const std::lock_guard lock(mutex_);
                // Copies the text, since the view need not stay valid after the callback returns.
                lines_.emplace_back(message);
            }
        });
    }
    // Leaves no capture at all, rather than putting back one that was set before.
    ~LogRecorder() { setSystemLogCapture({}); }
    [[nodiscard]] size_t countContaining(const std::string& text) {
        const std::lock_guard lock(mutex_);
        // Counts lines, not occurrences: a line that holds the text twice adds one.
        return std::count_if(lines_.begin(), lines_.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A window of the app that is not the main window.
class TestOtherWindow : public WindowController {
  public:
    // Exists from construction but stays hidden until shown. As the class is no
    // AbstractMainWindowController, Application::mainWindowController() passes over it, while
    // hasVisibleWindows() counts it once it is visible.
    [[nodiscard]] QWidget* window() const override { return window_.get(); }
    void showWindow() override { window_->show(); }
    void close() override {}

  private:
    std::unique_ptr<QWidget> window_ = std::make_unique<QWidget>();
};

// An app around a delegate with test services: defaults in a temporary file, a storyboard that
// makes test main windows (or none), recorded alerts and opened URLs, a tray as the test says.
class AppDelegateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        makeDelegate();
    }

    // May be called again within a test. withUpdater_ and installerSettings_ are read here, so a
    // change to them counts from the next delegate on.
    void makeDelegate(bool useRealTray = false) {
        // Destroys the old delegate before the new one is built on the same application_ and
        // link_; plain assignment would let both exist for a moment.
        delegate_.reset();
        AppDelegate::Services services;
        // Shared by successive delegates, so what a test stores before a rebuild is there for the
        // new one.
        services.defaults = defaults_;
        services.storyboard = Storyboard(QStringLiteral("Main"), [this] {
            std::shared_ptr<TestMainWindowController> made;
            if (storyboardMakesWindow_) {
                made = std::make_shared<TestMainWindowController>();
                made_.push_back(made);
            }
            return made;
        });
        services.alerts = alerts_;
        // Reports success without opening a browser.
        services.openUrl = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        // With the real tray the service stays unset, so trayAvailable_ has no say. Otherwise the
        // flag is read at each question, and a change to it needs no rebuild.
        if (!useRealTray) {
            services.isSystemTrayAvailable = [this] { return trayAvailable_; };
        }
        if (withUpdater_) {
            services.checkForUpdates = [this](QObject* sender) {
                updateCheckSenders_.push_back(sender);
            };
        }
        // Calling pluginInstaller() writes an installed bundle to disk, so a test that wants none
        // must supply installerSettings_.
        services.pluginInstaller = installerSettings_ ? *installerSettings_ : pluginInstaller();
        services.pairingFile = pairingFile();
        services.webPhoneControl = pairingFile().parent_path() / "web-phone.control";
        services.webPhoneLauncher = launcher_;
        delegate_ = std::make_unique<AppDelegate>(application_, link_, std::move(services));
    }

    // The carried plug-in installed already, in the test's folder; no helper to reinstall it.
    [[nodiscard]] PluginInstallerSettings pluginInstaller() const {
        const std::filesystem::path root = folder_.path().toStdString();
        const auto carried = testing::writeBundle(root / "app" / "LumivarPlugin.plugin");
        testing::writeBundle(root / "DAL" / "Lumivar.plugin");
        PluginInstallerSettings settings;
        settings.pluginFolder = root / "DAL";
        // Captures the path by value because the settings outlive this call.
        settings.findBundledPlugin = [carried] { return carried; };
        return settings;
    }

    // No service runs for the tests: the file is never written.
    [[nodiscard]] std::filesystem::path pairingFile() const {
        return std::filesystem::path(folder_.path().toStdString()) / "runtime" /
               "web-phone.pairing";
    }

    // Launched and in window mode with a test main window.
    void launchInWindowMode() {
        // Launching comes first because it sets the defaults and the state that the new window is
        // then given.
        application_.finishLaunching();
        delegate_->reopenApplication();
        // Holds only if the test has made no window before this call.
        ASSERT_EQ(made_.size(), 1u);
        ASSERT_TRUE(made_[0]->window()->isVisible());
    }

    // Declared first, so the folder is there when defaults_ takes its file path from it and is
    // removed after the members below are gone.
    QTemporaryDir folder_;
    std::optional<PluginInstallerSettings> installerSettings_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(folder_.filePath(QStringLiteral("defaults.json")));
    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
    // Finds nothing to start: no browser phone service is started by the tests.
    std::shared_ptr<testing::RecordingLauncher> launcher_ =
        std::make_shared<testing::RecordingLauncher>();
    // Whether the app has a software updater, and the senders of the checks it was asked for.
    bool withUpdater_ = false;
    std::vector<QObject*> updateCheckSenders_;
    std::vector<QUrl> opened_;
    bool trayAvailable_ = true;
    bool storyboardMakesWindow_ = true;
    // Shares ownership with the application, so a test can still read state and closeCount after
    // the application has let a controller go.
    std::vector<std::shared_ptr<TestMainWindowController>> made_;
    int eventLoopEnds_ = 0;
    // Replaces the default QCoreApplication::exit(0) with a counter, so a granted termination does
    // not end the event loop the tests share.
    Application application_{[this] { ++eventLoopEnds_; }};
    std::shared_ptr<PhoneLink> link_ =
        PhoneLink::create(std::make_unique<testing::FakePeerChannel>());
    // Declared last and so destroyed first, while the application, the link and the members its
    // services reach through this still exist.
    std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, FirstLaunchRestoresNothingAndLeavesTheDefaultsSet) {
    const auto main = std::make_shared<TestMainWindowController>();
    // Added before the launch, so a state restored by mistake would have a window to show up in.
    application_.addWindowController(main);

    application_.finishLaunching();

    EXPECT_TRUE(main->restored.empty()) << "no saved state on the very first launch";
    EXPECT_TRUE(defaults_->boolForKey(kKeep));
    EXPECT_TRUE(defaults_->boolForKey(QStringLiteral("NSQuitAlwaysKeepsWindows")));
    EXPECT_EQ(defaults_->objectForKey(QStringLiteral("windowState")).toMap(),
              kRegisteredWindowState);
    // Written, so a fresh reader sees them; the registered state is not.
    UserDefaults reread(defaults_->fileName());
    // An absent key would give an invalid type here, which tells a stored value from one that is
    // missing or just registered.
    EXPECT_EQ(reread.objectForKey(kKeep).typeId(), QMetaType::Bool);
    EXPECT_TRUE(reread.boolForKey(QStringLiteral("NSQuitAlwaysKeepsWindows")));
    EXPECT_FALSE(reread.objectForKey(QStringLiteral("windowState")).isValid());

    StatusItem& item = *delegate_->statusItem();
    EXPECT_FALSE(item.image().isNull());
    EXPECT_TRUE(item.appearsDisabled());
    // Compares addresses: the tray must show the delegate's own menu, not a second one like it.
    EXPECT_EQ(item.menu(), &delegate_->menuBar());
    EXPECT_TRUE(alerts_->shown.empty()) << "no installation alert at launch";
}

TEST_F(AppDelegateTest, ALaterLaunchRestoresTheSavedStateIntoTheMainWindow) {
    // The widths differ from the registered 250 and 550, so a match below can come only from the
    // saved state.
    const QVariantMap saved{{QStringLiteral("mainWindowWidthsStateKey"), QVariantList{320, 640}}};
    // SetUp has already built the delegate, so this passes only if the state is read at launch and
    // not at construction.
    ASSERT_TRUE(defaults_->setObject(saved, QStringLiteral("windowState")));
    const auto main = std::make_shared<TestMainWindowController>();
    application_.addWindowController(main);

    application_.finishLaunching();

    ASSERT_EQ(main->restored.size(), 1u);
    EXPECT_EQ(main->restored[0], saved);
}

TEST_F(AppDelegateTest, ReopenWithTheEmptyStoryboardLeavesWindowModeWithoutAWindow) {
    // Built by hand because makeDelegate() always gives the storyboard a function that makes
    // windows; here it has none.
    delegate_.reset();
    AppDelegate::Services services;
    services.defaults = defaults_;
    services.alerts = alerts_;
    services.pluginInstaller = pluginInstaller();
    services.storyboard = Storyboard(QStringLiteral("Main"), {});
    delegate_ = std::make_unique<AppDelegate>(application_, link_, std::move(services));
    LogRecorder log;

    application_.finishLaunching();
    delegate_->reopenApplication();

    // The policy changes even though no window could be made.
    EXPECT_EQ(delegate_->activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(application_.mainWindowController(), nullptr);
    EXPECT_TRUE(application_.windowControllers().empty());
    // The line must appear once for the one reopen; the launch itself must not log it.
    EXPECT_EQ(log.countContaining("no main window"), 1u);
}

TEST_F(AppDelegateTest, ReopenShowsANewMainWindowWithTheStateAndClosingReturnsToTheTray) {
    launchInWindowMode();
    // Holds a reference of its own, since closing takes the controller out of the application.
    const auto main = made_[0];
    EXPECT_EQ(delegate_->activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(application_.mainWindowController(), main);
    ASSERT_EQ(main->restored.size(), 1u);
    // Unlike the launch, which restores nothing the first time, a new window gets the registered
    // state.
    EXPECT_EQ(main->restored[0], kRegisteredWindowState);

    delegate_->closeApplication();

    EXPECT_FALSE(main->window()->isVisible());
    EXPECT_EQ(main->closeCount, 1);
    EXPECT_EQ(application_.mainWindowController(), nullptr);
    EXPECT_EQ(delegate_->activationPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(defaults_->objectForKey(QStringLiteral("windowState")).toMap(), main->state)
        << "the layout is kept when the window closes";

    // Back in window mode: a new window, with the state the last one left.
    delegate_->reopenApplication();
    ASSERT_EQ(made_.size(), 2u);
    // The first window's state travels through the defaults: saved by closeApplication(), read
    // again when the second window is made.
    EXPECT_EQ(made_[1]->restored.back(), main->state);
}

TEST_F(AppDelegateTest, ReopenWhileAMainWindowExistsOnlyBringsItForward) {
    launchInWindowMode();
    const auto main = made_[0];
    main->window()->hide();
    // Set to a value that making a new window would change to regular. It must still be accessory
    // at the end, which shows that the path for an existing window leaves the policy alone.
    application_.setActivationPolicy(ActivationPolicy::accessory);

    delegate_->reopenApplication();

    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_EQ(delegate_->activationPolicy(), ActivationPolicy::accessory) << "not touched";
}

TEST_F(AppDelegateTest, LaunchedAgainBringsTheAppForwardWithOrWithoutVisibleWindows) {
    struct Case {
        const char* name;
        bool mainWindowFirst;
        bool otherVisibleWindow;
        size_t windowsMade;
        bool mainVisible;
    };
    // The third row turns on Application::reopen() passing hasVisibleWindows() to the delegate:
    // the other window makes that true, so no main window is made. In the first two rows it is
    // false.
    const Case cases[] = {
        {"no window at all: window mode with a new main window", false, false, 1, true},
        {"a main window, hidden: shown again, none made", true, false, 1, true},
        {"another window visible, no main window: nothing happens", false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made_.clear();
        application_.setActivationPolicy(ActivationPolicy::accessory);
        // Loops over a copy, because each removal changes the application's own list.
        for (const auto& controller : std::vector(application_.windowControllers())) {
            application_.removeWindowController(controller.get());
        }
        if (c.mainWindowFirst) {
            // The window made here is the one that windowsMade counts in the second row; the
            // reopen below must not add another.
            delegate_->reopenApplication();
            made_[0]->window()->hide();
        }
        auto other = std::make_shared<TestOtherWindow>();
        if (c.otherVisibleWindow) {
            other->window()->show();
            application_.addWindowController(other);
        }

        application_.reopen();

        EXPECT_EQ(made_.size(), c.windowsMade);
        const auto main = application_.mainWindowController();
        // A missing main window counts as not visible, so the third row needs no case of its own.
        EXPECT_EQ(main && main->window()->isVisible(), c.mainVisible);
    }
}

// Kept apart from the expected results so that one table can send different requests through
// deliver().
enum class Request { quit, forceQuit, lastWindowClosed, sessionEnds, sessionWantsData };

// How each request reaches the app from the outside.
void deliver(Request request, Application& application, AppDelegate& delegate,
             TestMainWindowController& main) {
    switch (request) {
        case Request::quit:
            // Asks the delegate first, through applicationShouldTerminate().
            application.terminate(nullptr);
            break;
        case Request::forceQuit:
            delegate.forceQuit();
            break;
        case Request::lastWindowClosed:
            main.window()->close();
            // Emitted by hand so the request arrives whether or not Qt takes this window for the
            // last one. Should it arrive twice, lastWindowDidClose() ignores the second once the
            // app has terminated.
            emit qApp->lastWindowClosed();
            break;
        case Request::sessionEnds:
            application.sessionWillEnd();
            break;
        case Request::sessionWantsData:
            // Leads to applicationWillTerminate() without marking the app as terminated or ending
            // its loop.
            application.commitData();
            break;
    }
}

TEST_F(AppDelegateTest, TerminationDecisions) {
    // absent differs from no in how the value is stored, not in the decision expected: both let
    // the app end on quit.
    enum class Keep { yes, no, absent };
    struct Case {
        const char* name;
        Keep keep;
        bool tray;
        Request request;
        bool terminates;
        bool logsNoTray;
        // False just for the two rows where the session asks for data, as the app then goes on
        // with its window open.
        bool closesWindow = true;
    };
    // Example, first row: quit reaches terminate(), the delegate closes the window but refuses, so
    // isTerminated() and ended stay false and the policy drops to accessory. With tray false the
    // same request ends the app and logs one line, although keepMenuBarRunning is true.
    const Case cases[] = {
        {"quit while keeping the tray: window closes, app stays", Keep::yes, true, Request::quit,
         false, false},
        {"quit with keepMenuBarRunning false: the app ends", Keep::no, true, Request::quit, true,
         false},
        {"quit with keepMenuBarRunning absent (reads false): the app ends", Keep::absent, true,
         Request::quit, true, false},
        {"Quit Lumivar ends the app although keeping the tray", Keep::yes, true, Request::forceQuit,
         true, false},
        {"last window closed while keeping the tray: menu-bar mode", Keep::yes, true,
         Request::lastWindowClosed, false, false},
        {"last window closed with keepMenuBarRunning false: the app ends", Keep::no, true,
         Request::lastWindowClosed, true, false},
        {"the desktop session ends while keeping the tray: the app ends", Keep::yes, true,
         Request::sessionEnds, true, false},
        {"no tray: closing the last window ends the app", Keep::yes, false,
         Request::lastWindowClosed, true, true},
        {"no tray: quit ends the app", Keep::yes, false, Request::quit, true, true},
        {"the session asks for the app's data: saved, and the app goes on", Keep::yes, true,
         Request::sessionWantsData, false, false, false},
        {"the session asks for data with keepMenuBarRunning false: the app goes on", Keep::no, true,
         Request::sessionWantsData, false, false, false},
    };
    delegate_.reset();  // the rows' own apps take the application's signals
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ended = false;
        Application::EndEventLoop end = [&ended] { ended = true; };
        // Each row needs a new app: once terminated, an Application ignores further requests, and
        // nothing sets it back.
        Application app(end);
        trayAvailable_ = c.tray;
        made_.clear();
        AppDelegate::Services services;
        QTemporaryDir folder;
        // A fresh file per row, so each starts as a first launch and no setting leaks from the row
        // before.
        services.defaults = std::make_shared<UserDefaults>(folder.filePath("defaults.json"));
        services.storyboard = Storyboard(QStringLiteral("Main"), [this] {
            made_.push_back(std::make_shared<TestMainWindowController>());
            return made_.back();
        });
        services.alerts = alerts_;
        services.pluginInstaller = pluginInstaller();
        services.isSystemTrayAvailable = [&c] { return c.tray; };
        // Passed as a copy, not moved, because services.defaults is used again below.
        AppDelegate delegate(app, link_, services);
        app.finishLaunching();
        delegate.reopenApplication();
        ASSERT_EQ(made_.size(), 1u);
        const auto main = made_[0];
        // Changed after the launch, because the first launch writes true for this key.
        if (c.keep == Keep::no) {
            services.defaults->setBool(false, kKeep);
        } else if (c.keep == Keep::absent) {
            ASSERT_TRUE(services.defaults->setObject(QVariant(), kKeep));
        }
        // Starts after the launch and the reopen, so the count covers the request alone.
        LogRecorder log;

        deliver(c.request, app, delegate, *main);

        EXPECT_EQ(app.isTerminated(), c.terminates);
        // terminated_ is set before the loop is told to end, so both are checked: the flag alone
        // would not prove that the callback ran.
        EXPECT_EQ(ended, c.terminates);
        EXPECT_EQ(main->window()->isVisible(), !c.closesWindow);
        // Follows the window and not the app's end: rows that terminate also expect accessory.
        EXPECT_EQ(delegate.activationPolicy(),
                  c.closesWindow ? ActivationPolicy::accessory : ActivationPolicy::regular);
        // Expected in every row, whether the app ends, moves to the tray or just hands over its
        // data.
        EXPECT_EQ(services.defaults->objectForKey(QStringLiteral("windowState")).toMap(),
                  main->state);
        EXPECT_EQ(log.countContaining("no system tray"), c.logsNoTray ? 1u : 0u);
    }
}

TEST_F(AppDelegateTest, WithoutATrayOnThisPlatformClosingTheLastWindowEndsTheApp) {
    // The platform's own answer decides the outcome, so the test has meaning only where there is
    // no tray.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this platform has a system tray";
    }
    makeDelegate(/*useRealTray=*/true);
    launchInWindowMode();
    // With the setting true, the missing tray is the one reason left for the app to end.
    ASSERT_TRUE(defaults_->boolForKey(kKeep));

    deliver(Request::lastWindowClosed, application_, *delegate_, *made_[0]);

    EXPECT_TRUE(application_.isTerminated());
    EXPECT_EQ(eventLoopEnds_, 1);
}

TEST_F(AppDelegateTest, TheStateIsSavedWhenTheAppStopsBeingActive) {
    launchInWindowMode();
    // Changed after the window was made, so the saved copy must come from asking the window again
    // when the app turns inactive.
    made_[0]->state = {{QStringLiteral("sidebarCollapsedKey"), true}};

    emit qApp->applicationStateChanged(Qt::ApplicationInactive);

    // Reads the file anew, since defaults_ could answer from memory without anything having been
    // written.
    UserDefaults reread(defaults_->fileName());
    EXPECT_EQ(reread.objectForKey(QStringLiteral("windowState")).toMap(), made_[0]->state);
}

TEST_F(AppDelegateTest, WebsiteAndStorePageOpenTheirSettingOnceBuilt) {
    struct Case {
        const char* name;
        const char* key;
        // A pointer to member lets one loop run both commands; they differ in the key they read
        // and their built-in address.
        void (AppDelegate::*command)(QObject*);
        QVariant setting;
        QString opened;  // empty: nothing opens
    };
    const Case cases[] = {
        {"web site, no setting: ours", "productWebsiteURL", &AppDelegate::openWebsite, QVariant(),
         QString::fromLatin1(kDefaultProductWebsiteURL)},
        {"store page, no setting: ours", "phoneAppStoreURL", &AppDelegate::downloadApp, QVariant(),
         QString::fromLatin1(kDefaultPhoneAppStoreURL)},
        {"web site, an address", "productWebsiteURL", &AppDelegate::openWebsite,
         QStringLiteral("https://example.org/lumivar"),
         QStringLiteral("https://example.org/lumivar")},
        {"store page, a store scheme", "phoneAppStoreURL", &AppDelegate::downloadApp,
         QStringLiteral("itms-apps://apps.example.com/app/id1"),
         QStringLiteral("itms-apps://apps.example.com/app/id1")},
        {"words, not an address", "productWebsiteURL", &AppDelegate::openWebsite,
         QStringLiteral("not an address"), QString()},
        {"no scheme", "phoneAppStoreURL", &AppDelegate::downloadApp,
         QStringLiteral("www.quellbrook.com/lumivar"), QString()},
        {"empty text", "productWebsiteURL", &AppDelegate::openWebsite, QStringLiteral(""),
         QString()},
        {"broken host", "productWebsiteURL", &AppDelegate::openWebsite,
         QStringLiteral("http://[::1"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the delegate is rebuilt, as each delegate keeps the address it first
        // worked out.
        ASSERT_TRUE(defaults_->setObject(c.setting, QString::fromLatin1(c.key)));
        makeDelegate();
        opened_.clear();

        (delegate_.get()->*c.command)(nullptr);
        // Built once: a later change of the setting is not seen.
        ASSERT_TRUE(defaults_->setObject(QStringLiteral("https://changed.example.org"),
                                         QString::fromLatin1(c.key)));
        (delegate_.get()->*c.command)(nullptr);

        // Two calls give two equal URLs, the second despite the changed setting. For an unusable
        // setting the list stays empty, so that result is kept as well, even once the setting
        // holds a good address.
        const std::vector<QUrl> expected = c.opened.isEmpty()
                                               ? std::vector<QUrl>{}
                                               : std::vector<QUrl>{QUrl(c.opened), QUrl(c.opened)};
        EXPECT_EQ(opened_, expected);
        // Takes the changed address out again, so it does not reach the delegates of later rows.
        ASSERT_TRUE(defaults_->setObject(QVariant(), QString::fromLatin1(c.key)));
    }
}

TEST_F(AppDelegateTest, ReinstallingThePluginShowsTheFailureAlert) {
    // The fixture's plug-in is installed already, so there is nothing to do and nothing to tell.
    delegate_->installPluginIfNeeded(false);
    EXPECT_TRUE(alerts_->shown.empty());

    // Goes ahead although the plug-in is installed, and fails because the settings name no helper.
    delegate_->reinstallPlugin(nullptr);

    // No events are run in between, so the alert has to be shown within the call itself.
    ASSERT_EQ(alerts_->shown.size(), 1u);
    const Alert& alert = alerts_->shown[0];
    EXPECT_EQ(alert.messageText, QStringLiteral("Helper plugin failed to install"));
    EXPECT_EQ(
        alert.informativeText,
        QStringLiteral("Unable to install plugin. If this persists, please contact support."));
    EXPECT_EQ(alert.style, AlertStyle::critical);
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
}

TEST_F(AppDelegateTest, CheckForUpdatesAsksTheUpdaterWhenThereIsOne) {
    QAction sender(QStringLiteral("Check for Updates…"));
    delegate_->checkForUpdates(&sender);  // none: nothing happens

    // Has no effect on the current delegate, whose services were fixed when it was built.
    withUpdater_ = true;
    makeDelegate();
    delegate_->checkForUpdates(&sender);

    // One entry: the call without an updater left no trace, and the action arrives as the sender
    // unchanged.
    EXPECT_EQ(updateCheckSenders_, std::vector<QObject*>{&sender});
}

// The tray's "Connect a Phone…" opens one window, brought forward again on the next click, which
// tells that no service runs (and that it could not be started); closing it leaves the app
// running in the tray.
TEST_F(AppDelegateTest, ConnectAPhoneOpensOneWindowThatClosesBackToTheTray) {
    application_.finishLaunching();
    delegate_->menuBar().connectPhoneItem()->trigger();
    ConnectPhoneWindow* window = delegate_->connectPhoneWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Connect a Phone"));
    EXPECT_FALSE(window->offer());
    // The attempt to start the service ends from the event loop. Both conditions must hold at the
    // same time, and the wait stops as soon as they do, or after five seconds.
    EXPECT_TRUE(testing::runEventsUntil(
        [window] {
            return window->service() == ConnectPhoneWindow::Service::notRunning &&
                   window->serviceText().contains(QStringLiteral("could not be started"));
        },
        std::chrono::seconds(5)));
    delegate_->menuBar().connectPhoneItem()->trigger();
    // The same address shows that the second click reused the window.
    EXPECT_EQ(delegate_->connectPhoneWindow(), window);

    window->close();
    // Lets queued work run first, so a termination that follows the close with a delay would be
    // seen below.
    testing::runQueued();
    EXPECT_FALSE(application_.isTerminated());
    EXPECT_EQ(eventLoopEnds_, 0);
}

// Launching the app again, or "Open Lumivar", while the window is minimised: it counts as
// visible, yet the user sees nothing of it until it is restored.
TEST_F(AppDelegateTest, ReopeningBringsBackAMinimisedWindow) {
    launchInWindowMode();
    QWidget& window = *made_[0]->window();
    const struct {
        const char* name;
        std::function<void()> reopen;
    } cases[] = {
        {"launched again", [this] { application_.reopen(); }},
        {"Open Lumivar", [this] { delegate_->reopenApplication(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.showMinimized();
        ASSERT_TRUE(window.isMinimized());
        // Makes sure of the hard case: Application::reopen() now tells the delegate that a window
        // is visible, and the delegate must still bring this one back.
        ASSERT_TRUE(application_.hasVisibleWindows());

        c.reopen();

        EXPECT_FALSE(window.isMinimized());
        EXPECT_TRUE(window.isVisible());
        // Both ways must restore the existing window rather than make another.
        EXPECT_EQ(made_.size(), 1u);
    }
}

// The offscreen platform, like Wayland, cannot open a menu at the pointer: a left click shows the
// window instead; other clicks leave it to the tray.
TEST_F(AppDelegateTest, ALeftClickOnTheTrayIconShowsTheWindowWhereTheMenuCannotOpenThere) {
    ASSERT_FALSE(StatusItem::canOpenMenuAtPointer());
    application_.finishLaunching();
    QSystemTrayIcon& tray = delegate_->statusItem()->trayIcon();

    // Emitted on the icon itself, so no real tray is needed to test the clicks.
    emit tray.activated(QSystemTrayIcon::Context);
    emit tray.activated(QSystemTrayIcon::MiddleClick);
    EXPECT_TRUE(made_.empty());

    emit tray.activated(QSystemTrayIcon::Trigger);
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_TRUE(made_[0]->window()->isVisible());
    EXPECT_EQ(application_.activationPolicy(), ActivationPolicy::regular);

    made_[0]->window()->showMinimized();
    emit tray.activated(QSystemTrayIcon::Trigger);
    // The second click finds the minimised window and restores it, so the count stays at one.
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_FALSE(made_[0]->window()->isMinimized());
}

// A plug-in removed (or installed) from outside is noticed: the tray's tooltip says so.
TEST_F(AppDelegateTest, TheTrayTellsWhetherThePluginIsInstalled) {
    application_.finishLaunching();
    // Lets updates that wait in the event loop reach the tooltip before it is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate_->status()->pluginInstalled());
    EXPECT_FALSE(delegate_->statusItem()->toolTip().contains(QStringLiteral("plug-in")));

    std::filesystem::remove_all(std::filesystem::path(folder_.path().toStdString()) / "DAL");
    // Asks for the check directly instead of waiting for the periodic one.
    delegate_->checkPluginInstalled();
    QCoreApplication::processEvents();

    EXPECT_FALSE(delegate_->status()->pluginInstalled());
    // Follows the flag from AppStatus through the inputs to the camera state, the source of the
    // words in the tooltip below.
    EXPECT_EQ(cameraState(link_->controller(), delegate_->cameraStateInputs()),
              CameraState::pluginNotInstalled);
    EXPECT_EQ(delegate_->statusItem()->toolTip(),
              QStringLiteral("Inactive\nThe camera plug-in is not installed"));
}

// The installation ends from the event loop, after the call that started it returned: the
// window and the tray must learn of the new plug-in then, not at the next periodic look.
TEST_F(AppDelegateTest, ThePluginCountsAsInstalledAsSoonAsItsInstallationEnds) {
    const std::filesystem::path root = folder_.path().toStdString();
    PluginInstallerSettings settings = pluginInstaller();
    // pluginInstaller() has just written an installed bundle. It must go, and not only for the
    // check below: cp -R into an existing Lumivar.plugin would put the copy inside it.
    std::filesystem::remove_all(root / "DAL");
    std::filesystem::create_directories(root / "DAL");
    const std::filesystem::path helper = root / "install-helper.sh";
    {
        // The inner scope closes the file, so the script is complete on disk before anything runs
        // it.
        std::ofstream script(helper);
        // The source path is written out now, while the target folder stays a shell variable that
        // is filled in when the helper runs. With exec, the script's exit status is that of cp.
        script << "#!/bin/sh\nexec cp -R '" << (root / "app" / "LumivarPlugin.plugin").string()
               << "' \"$" << kPluginFolderVariable << "/Lumivar.plugin\"\n";
    }
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    settings.helper = helper;
    // Must be set before makeDelegate(), which would otherwise call pluginInstaller() and put the
    // installed bundle back.
    installerSettings_ = settings;
    makeDelegate();
    // Brings the status to not installed, so that the change awaited below is a real one.
    delegate_->checkPluginInstalled();
    ASSERT_FALSE(delegate_->status()->pluginInstalled());

    delegate_->installPluginIfNeeded(false);

    // The test makes no check of its own here, so the flag must turn true through the end of the
    // installation.
    EXPECT_TRUE(testing::runEventsUntil([this] { return delegate_->status()->pluginInstalled(); },
                                        std::chrono::seconds(20)));
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0], pluginInstalledAlert());
}

}  // namespace
}  // namespace lumivar
