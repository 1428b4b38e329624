/*
 * Turns application events, tray menu choices and main window commands into switches between a
 * shown main window and a tray-only process, and into the decision whether a quit goes through.
 * Every path that takes the main window away by plan meets in closeApplication, which saves the
 * layout before it closes anything; reopenApplication is its counterpart and builds a fresh window
 * from the storyboard. The quit answers rest on three flags shared by these methods (closing,
 * forced quit, session ending) together with the user defaults and the presence of a tray. Two
 * timers, started once launching has finished, follow what no signal reports: the plug-in on disk
 * and the end of the link's handshake.
 */
#include "companion/app_delegate.h"

#include <QAction>
#include <QDesktopServices>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "companion/companion_log.h"
#include "companion/guarded.h"
#include "companion/named_image.h"
#include "companion/plugin_version.h"
#include "companion/window_layout.h"
#include "platform/system/application_activation.h"
#include "platform/system/running_application.h"

namespace lumivar {
namespace {

const QString kKeepMenuBarRunning = QStringLiteral("keepMenuBarRunning");
const QString kQuitAlwaysKeepsWindows = QStringLiteral("NSQuitAlwaysKeepsWindows");
constexpr std::chrono::seconds kPluginCheckInterval{5};
constexpr std::chrono::milliseconds kHandshakeLookInterval{250};

// Fills the gaps before any member is built from the services: the installer takes the alert
// presenter in the constructor's initializer list, so it must exist by then. The storyboard is
// left empty here because its windows need commands bound to the delegate itself; the constructor
// body makes it.
AppDelegate::Services withDefaults(AppDelegate::Services services) {
    if (!services.defaults) {
        services.defaults = std::make_shared<UserDefaults>();
    }
    if (!services.alerts) {
        services.alerts = std::make_shared<MessageBoxAlertPresenter>();
    }
    if (!services.openUrl) {
        services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    if (!services.isSystemTrayAvailable) {
        services.isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    }
    return services;
}

// An absolute URL, or none: text without a scheme would be taken for a file of the folder the
// app happens to run in.
std::optional<QUrl> urlFromText(const QString& text) {
    // Strict parsing refuses malformed text, such as a percent sign without two hex digits after
    // it, where the tolerant mode would repair it and open something the setting does not say.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// The value an item stands for: its shown title may be shortened or cleaned for display.
std::string valueOf(const QAction* sender) {
    return sender ? MenuBar::itemValue(*sender) : std::string();
}

// Raising another application talks to the X server or the session bus, which may be slow to
// answer: it runs on a worker thread, so that the menu and the link never wait for it.
bool activateInBackground(const RunningApplication& app) {
    // The lambda holds its own copy of app, since the caller's object may be gone by the time a
    // worker thread runs it.
    QThreadPool::globalInstance()->start([app] {
        try {
            (void)activateIgnoringOtherApps(app);
        } catch (...) {
            // An exception that left the worker's task would end the whole process, so a failure
            // stops here as a log line.
            appLog.error("Raising " + app.executablePath + " failed");
        }
    });
    // True means only that the request was queued; whether the other application came to the front
    // is not known here.
    return true;
}

}  // namespace

// Members are built in the order of their declaration, not of this list: the status exists before
// the menu and can be asked through the host interface, while the status item is still null until
// the body makes it. Code that the menu's constructor runs must therefore cope with a null
// statusItem().
AppDelegate::AppDelegate(Application& application, std::shared_ptr<PhoneLink> link,
                         Services services)
    : application_(application),
      link_(std::move(link)),
      services_(withDefaults(std::move(services))),
      installer_(services_.pluginInstaller
                     ? PluginInstaller(services_.alerts, *services_.pluginInstaller)
                     : PluginInstaller(services_.alerts)),
      menuBar_(std::make_unique<MenuBar>(QString(), link_, *this)) {
    statusItem_ = std::make_unique<StatusItem>();
    // Where the desktop gives no way to open the menu at the pointer, a left click shows the
    // window.
    statusItem_->setAction([this] { reopenApplication(); });
    QObject::connect(status_.get(), &AppStatus::changed, this, [this] {
        guarded(appLog, "status", [this] { menuBar_->updateStatusButton(); });
    });
    // The timer stops itself at the first look that finds the handshake complete, so the tooltip
    // lags by about a quarter of a second at most and nothing is polled afterwards.
    handshakeWait_.setInterval(kHandshakeLookInterval);
    QObject::connect(&handshakeWait_, &QTimer::timeout, this, [this] {
        if (link_->controller().handshakeComplete()) {
            handshakeWait_.stop();
            guarded(appLog, "status", [this] { menuBar_->updateStatusButton(); });
        }
    });
    pluginCheck_.setInterval(kPluginCheckInterval);
    QObject::connect(&pluginCheck_, &QTimer::timeout, this, [this] {
        guarded(appLog, "plug-in check", [this] { checkPluginInstalled(); });
    });
    // The commands handed over here capture this, which is why the storyboard is made in the body,
    // once the members they use exist.
    if (!services_.storyboard) {
        services_.storyboard = Storyboard::named(QStringLiteral("Main"), mainWindowServices());
    }
    // Registered last, so that no application event reaches a half-built delegate.
    application_.setDelegate(this);
}

AppDelegate::~AppDelegate() {
    // Another delegate may have taken over in the meantime; its registration is left alone.
    if (application_.delegate() == this) {
        application_.setDelegate(nullptr);
    }
    // The members' own destruction would remove the menu first, as it is declared after the item.
    // Detaching and dropping the item by hand keeps it from pointing at a menu that is gone.
    statusItem_->setMenu(nullptr);
    statusItem_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    // Before the defaults are registered: on the very first launch no saved state is applied.
    if (const auto main = application_.mainWindowController()) {
        restoreMainWindow(*main);
    }
    registerAppDefaults();
    statusItem_->setImage(namedImage(QStringLiteral("StatusBarButtonInUse")));
    statusItem_->setMenu(menuBar_.get());
    // A panel that draws the exported menu leaves its keys to itself: no shortcut is promised.
    menuBar_->setShortcutsShown(!statusItem_->isMenuDrawnByDesktop());
    statusItem_->setAppearsDisabled(true);
    statusItem_->show();
    installPluginIfNeeded(false);
    // The plug-in was already looked at in the step before; the timer only catches later changes,
    // each within about five seconds.
    pluginCheck_.start();
    handshakeWait_.start();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) {
        reopenApplication();
        return true;
    }
    // A visible window need not be the main one: with only the "Connect a Phone" window open there
    // is no main controller, and nothing is raised.
    if (application_.mainWindowController()) {
        application_.activateIgnoringOtherApps();
    }
    return true;
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    // closeApplication closes the main window itself, and that can lead straight back here.
    // Answering false keeps the switch to menu-bar mode from ending the process.
    if (closing_) {
        return false;
    }
    if (sessionEnding_ || !keepMenuBarRunning() || !mayKeepRunningWithoutWindow()) {
        return true;
    }
    // With a tray and "keepMenuBarRunning" set, closing the main window by hand arrives here under
    // the regular policy, and closeApplication finishes the switch. Under the accessory policy the
    // last window was another one, such as "Connect a Phone", and there is nothing left to switch.
    if (activationPolicy() != ActivationPolicy::accessory) {
        closeApplication();
    }
    return false;
}

TerminateReply AppDelegate::applicationShouldTerminate() {
    // Closing comes before the decision, so a cancelled quit still leaves the app in menu-bar mode
    // with its layout saved.
    closeApplication();
    // The tray is asked about last: its log line then appears only when the missing tray is what
    // decides.
    if (shouldForceQuit_ || sessionEnding_ || !keepMenuBarRunning() ||
        !mayKeepRunningWithoutWindow()) {
        return TerminateReply::terminateNow;
    }
    return TerminateReply::terminateCancel;
}

void AppDelegate::applicationWillTerminate() {
    // After closeApplication there is no main window left and its layout is already saved, so this
    // covers a window that is still open.
    if (const auto main = application_.mainWindowController()) {
        saveMainWindow(*main);
    }
}

void AppDelegate::applicationDidResignActive() {
    // Saving whenever the app loses the focus limits what an abrupt end can lose to the layout
    // changes made since then.
    applicationWillTerminate();
}

void AppDelegate::applicationSessionWillEnd() {
    if (sessionEnding_) {
        return;
    }
    // Set before terminate, because applicationShouldTerminate reads it to let the quit through; a
    // repeated notice returns above.
    sessionEnding_ = true;
    application_.terminate(this);
}

ActivationPolicy AppDelegate::activationPolicy() const {
    return application_.activationPolicy();
}

void AppDelegate::reopenApplication() {
    // An existing main window is only brought forward, which keeps the app at one main window
    // however often this is called.
    if (application_.mainWindowController()) {
        application_.activateIgnoringOtherApps();
        return;
    }
    application_.setActivationPolicy(ActivationPolicy::regular);
    menuBar_->updateOpenItem();
    const auto main = std::dynamic_pointer_cast<AbstractMainWindowController>(
        services_.storyboard->instantiateInitialController());
    if (!main) {
        appLog.error("The storyboard \"" + services_.storyboard->name().toStdString() +
                     "\" has no main window to show");
        return;
    }
    // The application's list shares ownership of the controller; without it the window's
    // controller would go with the local pointer at the end of this function.
    application_.addWindowController(main);
    main->showWindow();
    restoreMainWindow(*main);
    application_.activateIgnoringOtherApps();
}

void AppDelegate::closeApplication() {
    // Closing a window can ask for closeApplication again; the inner call returns and leaves the
    // work to the outer one.
    if (closing_) {
        return;
    }
    closing_ = true;
    // A copy: closing a controller takes it off the application's list.
    const std::vector<std::shared_ptr<WindowController>> controllers =
        application_.windowControllers();
    // The copied pointers also keep each controller alive through the loop after it has left the
    // application's list.
    for (const auto& controller : controllers) {
        const auto main = std::dynamic_pointer_cast<AbstractMainWindowController>(controller);
        if (!main) {
            continue;
        }
        // Its layout is kept now: once closed it is no longer the app's main window.
        if (main->window()) {
            saveMainWindow(*main);
            main->window()->close();
        }
        main->close();
        application_.removeWindowController(main.get());
    }
    closing_ = false;
    application_.setActivationPolicy(ActivationPolicy::accessory);
    menuBar_->updateOpenItem();
}

void AppDelegate::forceQuit() {
    // The flag must be up before terminate asks applicationShouldTerminate, which would otherwise
    // cancel the quit while the app may stay in the tray.
    shouldForceQuit_ = true;
    application_.terminate(this);
}

void AppDelegate::connectPhone() {
    if (!connectPhoneWindow_) {
        // Null when the variable is not set, and passed on as such to both path functions. As the
        // window is kept once made, the environment and the services are read for it only the
        // first time.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        ConnectPhoneWindow::Services window;
        window.pairingFile =
            services_.pairingFile ? *services_.pairingFile : webphone::pairingOfferPath(runtime);
        window.controlSocket = services_.webPhoneControl ? *services_.webPhoneControl
                                                         : webphone::controlSocketPath(runtime);
        window.launcher = services_.webPhoneLauncher ? services_.webPhoneLauncher
                                                     : std::make_shared<ProcessLauncher>();
        window.alerts = services_.alerts;
        connectPhoneWindow_ = std::make_unique<ConnectPhoneWindow>(std::move(window));
    }
    connectPhoneWindow_->show();
    // Showing a window that is already open does not bring it forward, hence the separate raise
    // and activation.
    connectPhoneWindow_->raise();
    connectPhoneWindow_->activateWindow();
}

void AppDelegate::deviceDidChange(QAction* sender) {
    // Device, lens, resolution and frame rate choices travel alike: the item's stored value, not
    // its title, goes to the link's controller, and a null sender passes on an empty value.
    menu_item_actions::deviceDidChange(link_->controller(), valueOf(sender));
}

void AppDelegate::lensDidChange(QAction* sender) {
    menu_item_actions::lensDidChange(link_->controller(), valueOf(sender));
}

void AppDelegate::resolutionDidChange(QAction* sender) {
    menu_item_actions::resolutionDidChange(link_->controller(), valueOf(sender));
}

void AppDelegate::fpsDidChange(QAction* sender) {
    menu_item_actions::fpsDidChange(link_->controller(), valueOf(sender));
}

void AppDelegate::flashlightDidChange(QAction* sender) {
    // Without an item there is no checked state to read, so a null sender changes nothing instead
    // of counting as off.
    if (sender) {
        menu_item_actions::flashlightDidChange(link_->controller(), sender->isChecked());
    }
}

void AppDelegate::mirrorDidChange(QAction* sender) {
    if (sender) {
        menu_item_actions::mirrorDidChange(link_->controller(), sender->isChecked());
    }
}

void AppDelegate::openApplication(QAction* sender) {
    if (sender) {
        // The running applications are listed at the moment of the choice, since one may have quit
        // or started after the menu was filled.
        menu_item_actions::openApplication(valueOf(sender), runningApplications(),
                                           activateInBackground);
    }
}

void AppDelegate::openWebsite(QObject*) {
    open(
        urlFor(productWebsiteURL_, QStringLiteral("productWebsiteURL"), kDefaultProductWebsiteURL));
}

void AppDelegate::downloadApp(QObject*) {
    open(urlFor(phoneAppStoreURL_, QStringLiteral("phoneAppStoreURL"), kDefaultPhoneAppStoreURL));
}

void AppDelegate::checkForUpdates(QObject* sender) {
    if (services_.checkForUpdates) {
        services_.checkForUpdates(sender);
    }
}

void AppDelegate::reinstallPlugin(QObject*) {
    installPluginIfNeeded(true);
}

void AppDelegate::installPluginIfNeeded(bool force) {
    // The installation ends later, from the event loop; what the window and the tray say about
    // the plug-in follows it then.
    installer_.installPluginIfNeeded(force, [this](bool) { checkPluginInstalled(); });
    // Shows what is on disk right now, without waiting for the installer. The later callback
    // ignores its success flag and looks again in the same way, so the status always comes from
    // the disk.
    checkPluginInstalled();
}

void AppDelegate::checkPluginInstalled() {
    // Installed means that a version can be read at the plug-in's path; something there without a
    // readable version counts as missing.
    status_->setPluginInstalled(pluginVersion(installer_.installedPluginPath()).has_value());
}

// The commands hold a plain pointer to the delegate, so no window made from them may run one after
// the delegate is gone. "close" leaves the app in the tray where the settings allow it, while
// "quit" goes through forceQuit and ends it.
MainWindowController::Services AppDelegate::mainWindowServices() {
    MainWindowController::Commands commands;
    commands.close = [this] { closeApplication(); };
    commands.quit = [this] { forceQuit(); };
    commands.openWebsite = [this] { openWebsite(this); };
    commands.downloadApp = [this] { downloadApp(this); };
    // Without an updater (this desktop's packages update through its package manager) the
    // command is not offered.
    if (services_.checkForUpdates) {
        commands.checkForUpdates = [this] { checkForUpdates(this); };
    }
    commands.reinstallPlugin = [this] { reinstallPlugin(this); };
    commands.connectPhone = [this] { connectPhone(); };
    return {link_, services_.defaults, std::move(commands), status_};
}

void AppDelegate::registerAppDefaults() {
    services_.defaults->registerDefaults(
        {{QString::fromLatin1(WindowLayout::stateKey), WindowLayout::registeredState()}});
    services_.defaults->setBool(true, kQuitAlwaysKeepsWindows);
    services_.defaults->setBool(true, kKeepMenuBarRunning);
}

bool AppDelegate::keepMenuBarRunning() const {
    // Read afresh for each decision, so a changed setting counts from the next quit or window
    // close.
    return services_.defaults->boolForKey(kKeepMenuBarRunning);
}

bool AppDelegate::mayKeepRunningWithoutWindow() {
    if (services_.isSystemTrayAvailable()) {
        return true;
    }
    // Once: a request to quit asks again right after the last window closed.
    if (!noTrayLogged_) {
        noTrayLogged_ = true;
        appLog.info("The desktop has no system tray to keep Lumivar in: without a window it quits");
    }
    return false;
}

void AppDelegate::restoreMainWindow(AbstractMainWindowController& controller) {
    const auto state = WindowLayout::stored(*services_.defaults);
    // Without a stored state the frame is not looked up either: the window keeps the layout and
    // place it was made with.
    if (!state) {
        return;
    }
    controller.restoreState(*state);
    const auto frame =
        WindowLayout::storedFrame(*services_.defaults, controller.windowAutosaveName());
    if (frame && controller.window()) {
        (void)controller.restoreFrame(*frame);
    }
}

void AppDelegate::saveMainWindow(const AbstractMainWindowController& controller) {
    if (!WindowLayout::save(*services_.defaults, controller.saveState(),
                            controller.windowAutosaveName(), controller.window())) {
        appLog.error("The main window's state holds values that cannot be kept");
    }
}

const std::optional<QUrl>& AppDelegate::urlFor(std::optional<std::optional<QUrl>>& cache,
                                               const QString& key, const char* fallback) {
    // The outer optional says whether the setting was looked up, the inner one whether it gave a
    // URL. A setting of "lumivar" has no scheme: the cache then holds an empty inner value, open
    // does nothing, and the next call does not read the setting again. A changed setting therefore
    // takes effect only in a new process.
    if (!cache) {
        const QVariant setting = services_.defaults->objectForKey(key);
        // The fallback stands in for a setting that is absent or not a string, such as a number; a
        // string that forms no URL is not replaced by it.
        const QString text = setting.typeId() == QMetaType::QString ? setting.toString()
                                                                    : QString::fromLatin1(fallback);
        cache = urlFromText(text);
    }
    return *cache;
}

void AppDelegate::open(const std::optional<QUrl>& url) {
    if (url) {
        services_.openUrl(*url);
    }
}

}  // namespace lumivar
