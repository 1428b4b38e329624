// AppDelegate: the decisions of the app. It owns the status item and the menu behind it, runs the
// launch steps, switches between window mode (the main window shown) and menu-bar mode (the tray
// only), decides whether a request to quit really ends the process, and carries the user's
// commands: the product's web site, the phone app's page, the update check, the plug-in's
// reinstallation, and the status menu's item actions.
//
// A request to quit from anywhere but the menu's "Quit Lumivar" only closes the main window while
// "keepMenuBarRunning" holds, except where that would leave the app with no way back: when the
// desktop has no system tray, and when the desktop session ends, the app quits.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "companion/alert.h"
#include "companion/app_status.h"
#include "companion/application.h"
#include "companion/application_delegate.h"
#include "companion/connect_phone_window.h"
#include "companion/menu_bar.h"
#include "companion/menu_bar_host.h"
#include "companion/menu_item_actions.h"
#include "companion/plugin_installer.h"
#include "companion/status_item.h"
#include "companion/storyboard.h"
#include "companion/user_defaults.h"
#include "shared/link/devices/phone_link.h"

class QAction;

namespace lumivar {

// The product's addresses when the settings name none.
inline constexpr const char* kDefaultProductWebsiteURL = "https://www.quellbrook.com/lumivar";
inline constexpr const char* kDefaultPhoneAppStoreURL = "https://www.quellbrook.com/lumivar/phone";

class AppDelegate : public QObject, public MenuBarHost, public ApplicationDelegate {
    Q_OBJECT

  public:
    // What the delegate reaches outside itself; tests put their own in.
    struct Services {
        // The user's defaults when null.
        std::shared_ptr<UserDefaults> defaults;
        // The app's "Main", its windows on the delegate's link, defaults and commands, when none.
        std::optional<Storyboard> storyboard;
        // Message boxes when null.
        std::shared_ptr<AlertPresenter> alerts;
        // QDesktopServices::openUrl when empty.
        std::function<bool(const QUrl&)> openUrl;
        // QSystemTrayIcon::isSystemTrayAvailable when empty.
        std::function<bool()> isSystemTrayAvailable;
        // The software updater's check, started from the menu with its sender; empty on this
        // desktop, whose package manager updates the app: "Check for Updates…" then does nothing
        // and the window does not offer it.
        std::function<void(QObject* sender)> checkForUpdates;
        // Where and how the plug-in is installed; this application's own when empty.
        std::optional<PluginInstallerSettings> pluginInstaller;
        // The browser phone's pairing file and control socket; $XDG_RUNTIME_DIR/lumivar/
        // web-phone.pairing and web-phone.control when none.
        std::optional<std::filesystem::path> pairingFile;
        std::optional<std::filesystem::path> webPhoneControl;
        // What starts the browser phone service when "Connect a Phone" finds none; the system's
        // (systemctl or the program itself) when null.
        std::shared_ptr<WebPhoneLauncher> webPhoneLauncher;
    };

    // Becomes application's delegate and builds the menu on link's controller, then the status
    // item. Main thread (the link's delivery thread); application and link outlive it.
    AppDelegate(Application& application, std::shared_ptr<PhoneLink> link, Services services);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ApplicationDelegate
    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    void applicationDidResignActive() override;
    void applicationSessionWillEnd() override;

    // MenuBarHost
    [[nodiscard]] ActivationPolicy activationPolicy() const override;
    [[nodiscard]] StatusItem* statusItem() override { return statusItem_.get(); }
    [[nodiscard]] CameraStateInputs cameraStateInputs() const override { return status_->inputs(); }
    // Enters window mode and shows the main window.
    void reopenApplication() override;
    // Closes the main window and enters menu-bar mode.
    void closeApplication() override;
    // Quits for good, whatever "keepMenuBarRunning" says.
    void forceQuit() override;
    // Shows the "Connect a Phone" window (one, made the first time) and brings it to the front.
    void connectPhone() override;
    [[nodiscard]] ConnectPhoneWindow* connectPhoneWindow() const {
        return connectPhoneWindow_.get();
    }
    void deviceDidChange(QAction* sender) override;
    void lensDidChange(QAction* sender) override;
    void resolutionDidChange(QAction* sender) override;
    void fpsDidChange(QAction* sender) override;
    void flashlightDidChange(QAction* sender) override;
    void mirrorDidChange(QAction* sender) override;
    void openApplication(QAction* sender) override;

    // Each opens its address (the "productWebsiteURL" and "phoneAppStoreURL" settings) in the
    // desktop's handler; text that does not form an absolute URL opens nothing.
    void openWebsite(QObject* sender);
    void downloadApp(QObject* sender);
    void checkForUpdates(QObject* sender);
    void reinstallPlugin(QObject* sender);
    void installPluginIfNeeded(bool force);

    [[nodiscard]] MenuBar& menuBar() { return *menuBar_; }
    [[nodiscard]] const std::shared_ptr<AppStatus>& status() const { return status_; }
    // Looks whether the plug-in is installed now; the app's status follows.
    void checkPluginInstalled();
    [[nodiscard]] bool shouldForceQuit() const { return shouldForceQuit_; }

  private:
    // The main window's link, defaults and menu commands (the delegate's own).
    [[nodiscard]] MainWindowController::Services mainWindowServices();
    void registerAppDefaults();
    [[nodiscard]] bool keepMenuBarRunning() const;
    // False, with a log line, when the app would be left with neither window nor tray.
    [[nodiscard]] bool mayKeepRunningWithoutWindow();
    void restoreMainWindow(AbstractMainWindowController& controller);
    void saveMainWindow(const AbstractMainWindowController& controller);
    [[nodiscard]] const std::optional<QUrl>& urlFor(std::optional<std::optional<QUrl>>& cache,
                                                    const QString& key, const char* fallback);
    void open(const std::optional<QUrl>& url);

    Application& application_;
    std::shared_ptr<PhoneLink> link_;
    Services services_;
    PluginInstaller installer_;
    std::shared_ptr<AppStatus> status_ = std::make_shared<AppStatus>();
    // Looks at the plug-in from time to time: it may be installed or removed from outside.
    QTimer pluginCheck_;
    // The handshake's end tells no listener: until it came, the tray's tooltip is looked at again
    // now and then (it says the app is still looking for phones).
    QTimer handshakeWait_;
    // Made after the menu, and gone before it: the item borrows the menu.
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<MenuBar> menuBar_;
    std::unique_ptr<ConnectPhoneWindow> connectPhoneWindow_;
    bool shouldForceQuit_ = false;
    bool sessionEnding_ = false;
    bool noTrayLogged_ = false;
    // Inside closeApplication: closing windows reports the last one closed.
    bool closing_ = false;
    // Built on first use and kept, also when the text formed no URL.
    std::optional<std::optional<QUrl>> productWebsiteURL_;
    std::optional<std::optional<QUrl>> phoneAppStoreURL_;
};

}  // namespace lumivar
