// MainWindowController: the controller of the app's main window: the sidebar of camera controls
// and the live preview side by side in a splitter, a toolbar that turns the phone's camera and
// microphone on and off and shows or hides the sidebar, and the window's menus. While the window
// is open the phones are asked for video. It keeps the toolbar's images in step with the active
// phone, and saves and restores the window's layout: its frame (under "MainWindow"), the
// splitter's widths, the collapsed sidebar and full screen, in the "windowState" dictionary of the
// user defaults and, where the desktop restores sessions, in the session's saved state.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QPointer>
#include <QSplitter>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "companion/abstract_main_window_controller.h"
#include "companion/app_status.h"
#include "companion/setting_request.h"
#include "companion/sidebar_controller.h"
#include "companion/user_defaults.h"
#include "companion/video_preview_controller.h"
#include "companion/window_layout.h"
#include "shared/link/devices/phone_link.h"

class QSessionManager;

namespace lumivar {

class MainWindowController : public AbstractMainWindowController,
                             public std::enable_shared_from_this<MainWindowController> {
  public:
    // The commands of the window's menus that belong to the app; each runs queued on the main
    // thread, after the menu's own handling, since it may close this window.
    // A command left empty is not in the menus (no updater: no "Check for Updates…").
    struct Commands {
        // Back to the tray (Ctrl+W).
        std::function<void()> close;
        // Ends the app (Ctrl+Q), as the tray's "Quit Lumivar".
        std::function<void()> quit;
        std::function<void()> openWebsite;
        std::function<void()> downloadApp;
        std::function<void()> checkForUpdates;
        std::function<void()> reinstallPlugin;
        // The "Connect a Phone" window, as the tray's item of that name.
        std::function<void()> connectPhone;
    };
    struct Services {
        std::shared_ptr<PhoneLink> link;
        std::shared_ptr<UserDefaults> defaults;
        Commands commands;
        // The app's status for the preview's state; null: the window's own.
        std::shared_ptr<AppStatus> status;
    };

    // Main thread (the link's delivery thread). The window is made by showWindow.
    [[nodiscard]] static std::shared_ptr<MainWindowController> create(Services services);
    // windowDidClose once more, then the window goes.
    ~MainWindowController() override;
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    // WindowController
    [[nodiscard]] QWidget* window() const override;
    // Loads the window if needed (windowDidLoad), then shows and raises it.
    void showWindow() override;
    void close() override;

    // AbstractMainWindowController
    void restoreState(const QVariantMap& state) override { restoreWindowState(state); }
    [[nodiscard]] QVariantMap saveState() const override { return windowStateDictionary(); }
    [[nodiscard]] QString windowAutosaveName() const override { return windowAutosaveName_; }
    // The frame, kept within reach of a screen of this desktop; full screen stays as it was
    // (the state dictionary's to change).
    bool restoreFrame(const QByteArray& frame) override;

    // The sidebar's toolbar item and View menu entry: collapses or expands the sidebar.
    void toggleSidebar(QObject* sender);
    // The controllers of the window's two sides; null before the window is loaded (the sidebar's
    // also once the window closed).
    [[nodiscard]] SidebarController* sidebarViewController() const {
        return sidebarViewController_.get();
    }
    [[nodiscard]] VideoPreviewController* previewController() const {
        return previewController_.get();
    }

    // What tests reach that no widget of the window does (companion/testing).
    class TestApi;

  private:
    class Window;
    class Listener;

    explicit MainWindowController(Services services);

    // Makes the window, its splitter, toolbar and menus, then windowDidLoad; once.
    void loadWindow();
    void windowDidLoad();

    void toggleCamera(QObject* sender);
    void toggleMicrophone(QObject* sender);
    void toggleFullScreen(QObject* sender);
    // The sidebar's actions: false without a sidebar; the sidebar menu item's title follows the
    // sidebar ("Show Sidebar" while collapsed, else "Hide Sidebar"). Every other item: true.
    [[nodiscard]] bool validateUserInterfaceItem(QAction& item);
    // The close button's question: windowDidClose, then yes.
    [[nodiscard]] bool windowShouldClose(QObject* sender);
    // The window's part of a saved session: the state dictionary under "windowState".
    void windowWillEncodeRestorableState(QVariantMap& coder) const;
    // A "windowState" that is a dictionary is restored; anything else is ignored.
    void windowDidDecodeRestorableState(const QVariantMap& coder);

    // Queues updateCameraButton and updateMicrophoneButton; the queued work does not keep the
    // controller.
    void refreshToolbar();
    void updateCameraButton();
    void updateMicrophoneButton();
    void windowDidClose();

    // The window's layout as it is now: full screen (false without a window) and, with the
    // splitter, its widths and the collapsed sidebar.
    [[nodiscard]] WindowLayout layout() const;
    [[nodiscard]] QVariantMap windowStateDictionary() const { return layout().toState(); }
    // The dictionary under "windowState" in the defaults, and the frame under windowAutosaveName.
    void saveWindowState();
    // Full screen (once, when the state asks for it), then the splitter.
    void restoreWindowState(const QVariantMap& state);
    // Moves the divider and collapses or expands the sidebar as the state says, when the state
    // holds a split the window takes and that fits the window; otherwise nothing changes.
    void applySplitViewState(const QVariantMap& state);
    [[nodiscard]] bool isSidebarCollapsed() const;
    // After the user changed field of device's settings here: the phone's answer is followed.
    void userChangedSetting(const Device& device, SettingField field);

    // The sidebar, then the preview, side by side.
    void buildSplitView();
    void buildToolbar();
    void buildMenus();
    QAction* menuCommand(QMenu& menu, const QString& title, const std::function<void()>& command);
    void setSidebarCollapsed(bool collapsed);
    void restoreSavedFrame();
    void saveRestorableState(QSessionManager& manager);
    void restoreSession();
    void showStatusMessage(const QString& message);
    void phoneSettingsDidChange(const std::shared_ptr<Settings>& settings,
                                const std::string& deviceId);

    Services services_;
    // The sidebar menu item's first title; the item's own title follows the sidebar afterwards.
    const QString sidebarMenuItemText_ = QStringLiteral("Hide Sidebar");
    QPointer<QAction> cameraButton_;
    QPointer<QAction> microphoneButton_;
    std::unique_ptr<SidebarController> sidebarViewController_;
    const QString windowAutosaveName_ = QStringLiteral("MainWindow");

    std::shared_ptr<Listener> listener_;
    std::shared_ptr<VideoPreviewController> previewController_;
    std::unique_ptr<Window> window_;
    // Children of the window.
    QSplitter* splitView_ = nullptr;
    QAction* sidebarButton_ = nullptr;
    QAction* sidebarMenuItem_ = nullptr;
    // The sidebar's width to come back to when it is expanded again.
    int expandedSidebarWidth_ = WindowLayout::defaultSidebarWidth;
    SettingRequestTracker settingRequests_;
};

}  // namespace lumivar
