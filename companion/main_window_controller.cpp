/*
 * Builds the app's main window when it is first shown and keeps it in step with the active phone
 * until it closes. Clicks on the toolbar, menus and sidebar change the device's settings and are
 * handed to a request tracker, whose messages land in the status bar. Notifications from the link
 * come back through a listener that can be cut loose, and end in a queued redraw of the toolbar.
 * Loading builds the widgets first, then restores the frame, then attaches to the link, then
 * applies a session's state; closing detaches, stops the video and saves the layout. The
 * controller must be held by a shared_ptr, because the queued work finds it through a weak one.
 */
#include "companion/main_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QSessionManager>
#include <QSizePolicy>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <algorithm>
#include <utility>

#include "companion/companion_log.h"
#include "companion/guarded.h"
#include "companion/named_image.h"
#include "shared/link/devices/device_protocol.h"

namespace lumivar {

namespace {

const QString kWindowState = QString::fromLatin1(WindowLayout::stateKey);
// The size of a window with no saved frame. The width is also what the first splitter sizes are
// worked out from.
constexpr int kInitialWidth = 960;
constexpr int kInitialHeight = 600;
// The narrowest sidebar: as wide as a collapsed one is kept, so that it comes back whole.
constexpr int kSidebarMinimumWidth = WindowLayout::collapsedSidebarWidth;
constexpr int kDividerThickness = 1;
constexpr int kPreviewMinimumWidth = 320;
// Room for the preview's state: its image, title, two lines of hint and a button.
constexpr int kPreviewMinimumHeight = 300;
// How much of a window must lie on some screen for the user to reach it.
constexpr int kReachableEdge = 48;

// Gives null both without an active phone and for one whose settings are not there yet, so callers
// test one pointer and may then use settings freely.
std::shared_ptr<Device> activeDevice(const MacDeviceController& controller) {
    const auto& active = controller.active();
    return active && active->settings ? active : nullptr;
}

// The user-defaults key of a saved session's state.
QString restorableStateKey(const QString& sessionId, const QString& sessionKey) {
    // Saving and restoring must build the same key: session "abc" with key "1" gives
    // "restorableState-abc_1".
    return QStringLiteral("restorableState-") + sessionId + QLatin1Char('_') + sessionKey;
}

// Keeps a window within reach: on the screen that holds enough of it (the primary one when none
// does), no larger than that screen and wholly on it; one that was off every screen is centred.
void keepOnScreen(QWidget& window) {
    // The frame, not the widget's own rectangle, is measured, so that the title bar also ends up
    // on the screen.
    const QRect frame = window.frameGeometry();
    const QScreen* target = nullptr;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(frame);
        // Both directions must reach the edge: a window showing a strip 400 wide but 20 high
        // counts as out of reach. The first screen that passes wins, even if a later one holds
        // more of the window.
        if (shared.width() >= kReachableEdge && shared.height() >= kReachableEdge) {
            target = screen;
            break;
        }
    }
    const bool wasReachable = target != nullptr;
    if (target == nullptr) {
        target = QGuiApplication::primaryScreen();
    }
    // With no screen at all there is nothing to fit to, and the window stays as it is.
    if (target == nullptr) {
        return;
    }
    const QRect available = target->availableGeometry();
    // What the window manager's frame adds around the window.
    const QSize margins = frame.size() - window.size();
    window.resize(window.size().boundedTo(available.size() - margins));
    // Read again after the resize, since the position below depends on the new size.
    const QRect fitted = window.frameGeometry();
    QPoint position = available.center() - QPoint(fitted.width() / 2, fitted.height() / 2);
    if (wasReachable) {
        // QRect's right() is left + width - 1, hence the + 1. On a screen from 0 to 1919, a frame
        // 960 wide at x = 1500 may go no further than 1919 + 1 - 960 = 960 and is moved there. The
        // resize comes first because std::clamp needs an upper bound that is not below the lower
        // one.
        position = {
            std::clamp(fitted.x(), available.left(), available.right() + 1 - fitted.width()),
            std::clamp(fitted.y(), available.top(), available.bottom() + 1 - fitted.height())};
    }
    if (position != fitted.topLeft()) {
        window.move(position);
    }
}

}  // namespace

// The QMainWindow: its close button asks the controller. It counts the events it is inside, so
// that a controller going away meanwhile leaves the window's deletion to the event loop.
class MainWindowController::Window : public QMainWindow {
  public:
    explicit Window(MainWindowController& controller) : controller_(&controller) {}
    // After this the window no longer calls the controller, and a close event is simply accepted.
    void detach() { controller_ = nullptr; }
    [[nodiscard]] bool isHandlingEvent() const { return depth_ > 0; }

  protected:
    bool event(QEvent* event) override {
        // The window's own deletion: nothing of it is left to count with afterwards.
        if (event->type() == QEvent::DeferredDelete) {
            return QMainWindow::event(event);
        }
        // A depth and not a flag, because handling one event can deliver another to the same
        // window: the inner one returning must not make the outer one look finished. closeEvent is
        // reached from here, so the depth is at least 1 while it runs.
        ++depth_;
        const bool handled = QMainWindow::event(event);
        --depth_;
        return handled;
    }
    void closeEvent(QCloseEvent* event) override {
        // Starts as true so that a window whose controller has gone still closes.
        bool shouldClose = true;
        guarded(windowLog, "window close", [&] {
            if (controller_ != nullptr) {
                shouldClose = controller_->windowShouldClose(this);
            }
        });
        if (shouldClose) {
            event->accept();
        } else {
            event->ignore();
        }
    }

  private:
    MainWindowController* controller_;
    int depth_ = 0;
};

// Forwards the controller's notifications while the window's controller exists.
class MainWindowController::Listener : public DeviceProtocol {
  public:
    // The listener is shared with the link, so it may outlive its owner. That is why it holds a
    // plain pointer that detach clears, and tests it before each use.
    explicit Listener(MainWindowController& owner) : owner_(&owner) {}
    void detach() { owner_ = nullptr; }

    void settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                           bool) override {
        guarded(windowLog, "phone settings", [&] {
            if (owner_ != nullptr) {
                owner_->phoneSettingsDidChange(settings, deviceId);
            }
        });
        // Outside the guarded block above, and after it: the tracker has seen the phone's answer
        // before the toolbar update is queued.
        refresh();
    }
    // The active phone may have gone with its camera on: the images follow it too.
    void connectionDidChange(bool connected, const std::string& deviceId) override {
        if (!connected && owner_ != nullptr) {
            owner_->settingRequests_.disconnected(deviceId);
        }
        refresh();
    }

  private:
    void refresh() {
        guarded(windowLog, "toolbar refresh", [this] {
            if (owner_ != nullptr) {
                owner_->refreshToolbar();
            }
        });
    }

    MainWindowController* owner_;
};

// The constructor is private, so std::make_shared could not call it. Shared ownership is needed
// here: refreshToolbar relies on weak_from_this, which gives an empty pointer for an object no
// shared_ptr owns.
std::shared_ptr<MainWindowController> MainWindowController::create(Services services) {
    return std::shared_ptr<MainWindowController>(new MainWindowController(std::move(services)));
}

// The tracker may report through showStatusMessage at any time, which ignores messages until there
// is a window. Nothing here may call refreshToolbar, as no shared_ptr owns the object yet.
MainWindowController::MainWindowController(Services services)
    : services_(std::move(services)),
      listener_(std::make_shared<Listener>(*this)),
      settingRequests_([this](const QString& message) { showStatusMessage(message); }) {
    // Filled in before loadWindow, which hands the status to the preview.
    if (!services_.status) {
        services_.status = std::make_shared<AppStatus>();
    }
}

MainWindowController::~MainWindowController() {
    // First, so that notifications set off by the teardown below no longer reach a controller that
    // is being destroyed.
    listener_->detach();
    guarded(windowLog, "window teardown", [this] { windowDidClose(); });
    if (!window_) {
        return;
    }
    window_->detach();
    // Inside the window's own event, or inside the app's event loop (which may be delivering a
    // signal of the window's, such as the last window closed), the loop deletes it.
    if (window_->isHandlingEvent() || QThread::currentThread()->loopLevel() > 0) {
        window_->hide();
        // release() gives up ownership, otherwise the unique_ptr would delete the window a second
        // time. With no event loop running this branch is skipped and the window_ member deletes
        // the window directly, since a deferred deletion would have no loop to carry it out.
        window_.release()->deleteLater();
    }
}

QWidget* MainWindowController::window() const {
    return window_.get();
}

// The first call builds the window; later ones find it loaded and just bring it back to the front.
void MainWindowController::showWindow() {
    loadWindow();
    window_->show();
    // After show: the platform may have placed the window anew.
    keepOnScreen(*window_);
    window_->raise();
    window_->activateWindow();
}

void MainWindowController::close() {
    if (window_) {
        // Hiding sends no close event, so windowDidClose does not run here: the listener stays
        // attached and the video stays requested.
        window_->hide();
    }
}

void MainWindowController::loadWindow() {
    if (window_) {
        return;
    }
    // Set before the build steps, which all add to window_. windowDidLoad comes last because it
    // restores a layout into the splitter and menu item they make.
    window_ = std::make_unique<Window>(*this);
    window_->setWindowTitle(QStringLiteral("Lumivar"));
    window_->setObjectName(windowAutosaveName_);
    window_->resize(kInitialWidth, kInitialHeight);
    keepOnScreen(*window_);

    buildSplitView();
    buildToolbar();
    buildMenus();
    // Where the window says what became of a change asked of the phone.
    window_->statusBar()->setObjectName(QStringLiteral("statusBar"));
    // The window is the context object, so the connection ends when the window is deleted.
    QObject::connect(qApp, &QGuiApplication::saveStateRequest, window_.get(),
                     [this](QSessionManager& manager) {
                         guarded(windowLog, "session save", [&] { saveRestorableState(manager); });
                     });
    windowDidLoad();
}

void MainWindowController::buildSplitView() {
    sidebarViewController_ =
        std::make_unique<SidebarController>(services_.link, services_.defaults);
    previewController_ = VideoPreviewController::create(services_.link);
    // Made without a parent; setCentralWidget below gives it to the window, which then deletes it.
    splitView_ = new QSplitter(Qt::Horizontal);
    splitView_->setHandleWidth(kDividerThickness);
    // A 1-point divider in the window's frame colour, so the sidebar's edge shows.
    splitView_->setStyleSheet(QStringLiteral("QSplitter::handle { background: palette(mid); }"));
    // Dragging the divider cannot squeeze a pane to nothing. The sidebar collapses only by being
    // hidden, which is the state isSidebarCollapsed looks for.
    splitView_->setChildrenCollapsible(false);
    sidebarViewController_->setChangeObserver(
        [this](const Device& device, SettingField field) { userChangedSetting(device, field); });
    previewController_->setStatus(
        services_.status, {services_.commands.reinstallPlugin, services_.commands.connectPhone});
    QWidget* sidebar = sidebarViewController_->view();
    // The sidebar knows how narrow its texts and controls let it be.
    sidebarViewController_->setNarrowestWidth(kSidebarMinimumWidth);
    QWidget* preview = previewController_->view();
    preview->setMinimumSize(kPreviewMinimumWidth, kPreviewMinimumHeight);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The order matters: the code that collapses, measures and restores the sidebar takes it to be
    // pane 0 and the preview pane 1.
    splitView_->addWidget(sidebar);
    splitView_->addWidget(preview);
    // A wider window widens the preview; the sidebar keeps its width.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    // Read after setNarrowestWidth, which may affect the hint. The larger value is taken so that
    // the remembered width is one the sidebar's contents fit in. A width of 300 would give the
    // splitter 300 and 960 - 300 = 660.
    const int sidebarWidth =
        std::max(WindowLayout::defaultSidebarWidth, sidebar->minimumSizeHint().width());
    expandedSidebarWidth_ = sidebarWidth;
    splitView_->setSizes({sidebarWidth, kInitialWidth - sidebarWidth});
    window_->setCentralWidget(splitView_);
}

void MainWindowController::windowDidLoad() {
    // The frame the window had when it was last saved, as its autosave name gives it.
    restoreSavedFrame();
    services_.link->controller().addListener(listener_);
    services_.link->controller().setIsTransmittingVideo(true);
    // The camera and microphone buttons were made with text alone; this gives them their first
    // images once the event loop runs.
    refreshToolbar();
    if (sidebarMenuItem_ != nullptr) {
        sidebarMenuItem_->setEnabled(validateUserInterfaceItem(*sidebarMenuItem_));
    }
    // After the saved frame, because a restored split is checked against the width the window has
    // by then.
    restoreSession();
}

void MainWindowController::buildToolbar() {
    auto* toolbar = window_->addToolBar(QStringLiteral("Toolbar"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    // This action is the one Qt offers in the window's context menu for hiding the toolbar;
    // disabled, it cannot take the buttons away.
    toolbar->toggleViewAction()->setEnabled(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    sidebarButton_ = toolbar->addAction(namedImage(QStringLiteral("SF_sidebar_left")),
                                        QStringLiteral("Sidebar"));
    sidebarButton_->setToolTip(QStringLiteral("Show or hide the sidebar"));
    QObject::connect(sidebarButton_, &QAction::triggered, window_.get(), [this] {
        guarded(windowLog, "sidebar toggle", [this] { toggleSidebar(sidebarButton_); });
    });

    // An empty widget that takes up the free width and so pushes the camera and microphone buttons
    // to the far end.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    // The toolbar owns the action. cameraButton_ is a QPointer and becomes null when the action is
    // deleted, which is why the update methods test it.
    cameraButton_ = toolbar->addAction(QStringLiteral("Camera"));
    QObject::connect(cameraButton_, &QAction::triggered, window_.get(), [this] {
        guarded(windowLog, "camera toggle", [this] { toggleCamera(cameraButton_); });
    });
    microphoneButton_ = toolbar->addAction(QStringLiteral("Microphone"));
    QObject::connect(microphoneButton_, &QAction::triggered, window_.get(), [this] {
        guarded(windowLog, "microphone toggle", [this] { toggleMicrophone(microphoneButton_); });
    });
}

// Returns the item even when the command is empty, so that callers can chain setShortcut; the
// shortcut of a disabled action does not fire.
QAction* MainWindowController::menuCommand(QMenu& menu, const QString& title,
                                           const std::function<void()>& command) {
    QAction* item = menu.addAction(title);
    if (!command) {
        // Nothing would happen: the command is not offered at all.
        item->setVisible(false);
        item->setEnabled(false);
        return item;
    }
    // The command and title are captured by value, so the queued call still has them if the menu
    // is deleted before it runs.
    QObject::connect(item, &QAction::triggered, item, [command, title] {
        // Queued: the command may close and destroy this window and its menus.
        QMetaObject::invokeMethod(
            qApp, [command, title] { guarded(windowLog, title.toStdString(), [&] { command(); }); },
            Qt::QueuedConnection);
    });
    return item;
}

void MainWindowController::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    const Commands& commands = services_.commands;

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    menuCommand(*file, QStringLiteral("&Close"), commands.close)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    menuCommand(*file, QStringLiteral("&Quit Lumivar"), commands.quit)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    sidebarMenuItem_ = view->addAction(sidebarMenuItemText_);
    sidebarMenuItem_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+S")));
    QObject::connect(sidebarMenuItem_, &QAction::triggered, window_.get(), [this] {
        guarded(windowLog, "sidebar toggle", [this] { toggleSidebar(sidebarMenuItem_); });
    });
    QAction* fullScreen = view->addAction(QStringLiteral("Toggle &Full Screen"));
    fullScreen->setShortcut(QKeySequence::FullScreen);
    QObject::connect(fullScreen, &QAction::triggered, window_.get(), [this, fullScreen] {
        guarded(windowLog, "full screen", [&] { toggleFullScreen(fullScreen); });
    });
    // A restored layout can collapse the sidebar without touching the menu, so the title is
    // brought up to date each time the menu opens.
    QObject::connect(view, &QMenu::aboutToShow, window_.get(), [this] {
        guarded(windowLog, "view menu", [this] {
            sidebarMenuItem_->setEnabled(validateUserInterfaceItem(*sidebarMenuItem_));
        });
    });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    menuCommand(*help, QStringLiteral("&Connect a Phone…"), commands.connectPhone);
    menuCommand(*help, QStringLiteral("Lumivar &Website"), commands.openWebsite);
    menuCommand(*help, QStringLiteral("Get the &Phone App"), commands.downloadApp);
    menuCommand(*help, QStringLiteral("Check for &Updates…"), commands.checkForUpdates);
    menuCommand(*help, QStringLiteral("&Reinstall the Camera Plug-in"), commands.reinstallPlugin);
}

void MainWindowController::toggleSidebar(QObject*) {
    if (splitView_ == nullptr) {
        return;
    }
    setSidebarCollapsed(!isSidebarCollapsed());
    // The shortcut works without opening the menu, so the title is also refreshed here.
    if (sidebarMenuItem_ != nullptr) {
        sidebarMenuItem_->setEnabled(validateUserInterfaceItem(*sidebarMenuItem_));
    }
}

// Flips the flag in the shared settings first, then passes the device to its delegate, and has the
// tracker follow the request only if there was a delegate to take it. The button shows the new
// state at once; a later settings notification redraws it from whatever the settings then hold.
void MainWindowController::toggleCamera(QObject*) {
    if (const auto active = activeDevice(services_.link->controller())) {
        active->settings->isCameraEnabled = !active->settings->isCameraEnabled;
        if (const auto delegate = active->delegate()) {
            delegate->update(active);
            userChangedSetting(*active, SettingField::camera);
        }
    }
    updateCameraButton();
}

// The same path as toggleCamera, for the microphone's flag and button.
void MainWindowController::toggleMicrophone(QObject*) {
    if (const auto active = activeDevice(services_.link->controller())) {
        active->settings->isMicrophoneEnabled = !active->settings->isMicrophoneEnabled;
        if (const auto delegate = active->delegate()) {
            delegate->update(active);
            userChangedSetting(*active, SettingField::microphone);
        }
    }
    updateMicrophoneButton();
}

void MainWindowController::toggleFullScreen(QObject*) {
    if (!window_) {
        return;
    }
    if (window_->isFullScreen()) {
        window_->showNormal();
    } else {
        window_->showFullScreen();
    }
}

// Besides answering whether the item is usable, this sets the title of the sidebar's menu item, so
// callers use it to refresh both. The toolbar button shows just an icon and keeps its text.
bool MainWindowController::validateUserInterfaceItem(QAction& item) {
    if (&item != sidebarMenuItem_ && &item != sidebarButton_) {
        return true;
    }
    if (splitView_ == nullptr || splitView_->count() == 0) {
        return false;
    }
    if (&item == sidebarMenuItem_) {
        item.setText(
            isSidebarCollapsed()
                ? QCoreApplication::translate("MainWindowController", "Show Sidebar", "Menu item")
                : QCoreApplication::translate("MainWindowController", "Hide Sidebar", "Menu item"));
    }
    return true;
}

bool MainWindowController::windowShouldClose(QObject*) {
    // Runs while the close event is still being handled, so the layout is saved before Qt hides
    // the window.
    windowDidClose();
    return true;
}

void MainWindowController::windowWillEncodeRestorableState(QVariantMap& coder) const {
    coder.insert(kWindowState, windowStateDictionary());
}

void MainWindowController::windowDidDecodeRestorableState(const QVariantMap& coder) {
    const QVariant state = coder.value(kWindowState);
    // A missing key gives an invalid QVariant, which fails this test like a value of the wrong
    // type.
    if (state.typeId() == QMetaType::QVariantMap) {
        restoreWindowState(state.toMap());
    }
}

void MainWindowController::refreshToolbar() {
    // Weak: a queued update must not be what keeps the window alive, or the window would go
    // (and save its state) from inside Qt's own teardown when the update is dropped at exit.
    QMetaObject::invokeMethod(
        qApp,
        [weak = weak_from_this()] {
            // The lock also keeps the controller alive until both buttons are updated. Several
            // queued updates do no harm: each reads the settings as they are when it runs.
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            guarded(windowLog, "toolbar update", [&] {
                self->updateCameraButton();
                self->updateMicrophoneButton();
            });
        },
        Qt::QueuedConnection);
}

namespace {

void setImage(QAction* item, const QString& name) {
    if (item == nullptr) {
        return;
    }
    item->setIcon(namedImage(name));
    // An icon does not tell which image it was made from, so the name is kept beside it.
    item->setProperty("imageName", name);
}

}  // namespace

// The image follows the enabled flag, with the slashed one also standing for no active phone. The
// tooltip follows availability instead: for a phone named "Desk" without a usable camera it reads
// "Desk has no camera it can use".
void MainWindowController::updateCameraButton() {
    const auto active = activeDevice(services_.link->controller());
    setImage(cameraButton_, active && active->settings->isCameraEnabled
                                ? QStringLiteral("SF_camera_filled")
                                : QStringLiteral("SF_camera_filled_slash"));
    if (cameraButton_ != nullptr) {
        cameraButton_->setToolTip(
            active && !active->settings->isCameraAvailable
                ? QCoreApplication::translate("MainWindowController", "%1 has no camera it can use")
                      .arg(QString::fromStdString(active->settings->name))
                : QCoreApplication::translate("MainWindowController",
                                              "Turn the phone's camera on or off"));
    }
}

void MainWindowController::updateMicrophoneButton() {
    const auto active = activeDevice(services_.link->controller());
    setImage(microphoneButton_, active && active->settings->isMicrophoneEnabled
                                    ? QStringLiteral("SF_mic_filled")
                                    : QStringLiteral("SF_mic_filled_slash"));
    if (microphoneButton_ != nullptr) {
        microphoneButton_->setToolTip(
            active && !active->settings->isMicrophoneAvailable
                ? QCoreApplication::translate("MainWindowController",
                                              "%1 has no microphone: it stays off")
                      .arg(QString::fromStdString(active->settings->name))
                : QCoreApplication::translate("MainWindowController",
                                              "Turn the phone's microphone on or off"));
    }
}

void MainWindowController::userChangedSetting(const Device& device, SettingField field) {
    settingRequests_.requested(device, field);
}

void MainWindowController::phoneSettingsDidChange(const std::shared_ptr<Settings>& settings,
                                                  const std::string& deviceId) {
    // Without settings there is no answer to compare with the request; the listener still
    // refreshes the toolbar.
    if (settings) {
        settingRequests_.answered(*settings, deviceId);
    }
}

void MainWindowController::showStatusMessage(const QString& message) {
    if (!window_) {
        return;
    }
    if (message.isEmpty()) {
        window_->statusBar()->clearMessage();
    } else {
        // Shown without a time limit: it stays until another message replaces it or an empty one
        // clears it.
        window_->statusBar()->showMessage(message);
    }
}

// Reached from the close button and again from the destructor, so the sidebar controller may
// already be gone. The layout is saved before that controller is reset, because the widths and the
// collapsed flag are read from the splitter's panes.
void MainWindowController::windowDidClose() {
    MacDeviceController& controller = services_.link->controller();
    controller.removeListener(listener_);
    if (sidebarViewController_) {
        sidebarViewController_->removeFromListeners();
    }
    controller.setIsTransmittingVideo(false);
    saveWindowState();
    sidebarViewController_.reset();
}

WindowLayout MainWindowController::layout() const {
    WindowLayout layout;
    layout.fullScreen = window_ != nullptr && window_->isFullScreen();
    if (splitView_ != nullptr) {
        // value() gives 0 for a pane that does not exist, where an index would run past the list.
        const QList<int> widths = splitView_->sizes();
        layout.split = WindowLayout::Split{widths.value(0), widths.value(1), isSidebarCollapsed()};
    }
    return layout;
}

void MainWindowController::saveWindowState() {
    if (!WindowLayout::save(*services_.defaults, windowStateDictionary(), windowAutosaveName_,
                            window_.get())) {
        windowLog.error("The main window's state could not be kept");
    }
}

void MainWindowController::restoreWindowState(const QVariantMap& state) {
    // Entering only: a state restored twice (the session's, then the defaults') must not toggle
    // the window back out of full screen.
    if (WindowLayout::fromState(state).fullScreen && window_ && !window_->isFullScreen()) {
        toggleFullScreen(nullptr);
    }
    applySplitViewState(state);
}

void MainWindowController::applySplitViewState(const QVariantMap& state) {
    if (!window_ || splitView_ == nullptr || splitView_->count() < 2) {
        return;
    }
    const int available = window_->width();
    const int divider = splitView_->handleWidth();
    const auto split = WindowLayout::fromState(state).split;
    // A state without a split, or with one that does not fit this window, leaves the divider and
    // the sidebar untouched.
    if (!split || !split->fits(available, divider)) {
        return;
    }
    // Divider 0 goes to the sidebar's width also when the sidebar is restored collapsed: that is
    // where it comes back.
    expandedSidebarWidth_ = std::min(split->sidebarWidth, available);
    // Sizes are set before any collapse, since setSidebarCollapsed remembers the width it finds. A
    // window 960 wide with a saved sidebar of 300 gets 300 and 960 - 300 - 1 = 659; the max keeps
    // a very narrow window from producing -1. While the sidebar is hidden only the remembered
    // width changes, and expanding applies it.
    if (!isSidebarCollapsed()) {
        splitView_->setSizes(
            {expandedSidebarWidth_, std::max(0, available - expandedSidebarWidth_ - divider)});
    }
    setSidebarCollapsed(split->sidebarCollapsed);
}

bool MainWindowController::isSidebarCollapsed() const {
    // isHidden and not !isVisible: a sidebar whose window is not shown yet is invisible but not
    // collapsed.
    return splitView_ != nullptr && splitView_->count() > 0 && splitView_->widget(0)->isHidden();
}

void MainWindowController::setSidebarCollapsed(bool collapsed) {
    if (splitView_ == nullptr || splitView_->count() < 2 || collapsed == isSidebarCollapsed()) {
        return;
    }
    QWidget* sidebar = splitView_->widget(0);
    if (collapsed) {
        // Read before hiding, because a hidden pane has size 0. A width of 0 is not remembered, or
        // the sidebar would come back with no width.
        if (const int width = splitView_->sizes().value(0); width > 0) {
            expandedSidebarWidth_ = width;
        }
        sidebar->hide();
        return;
    }
    // Shown before the sizes are set, as a hidden pane takes no space. With a total of 1200 and a
    // remembered 280 the preview gets 1200 - 280 - 1 = 919.
    sidebar->show();
    // The splitter can still be narrower than its window when the layout has not run yet, so the
    // larger of the two counts.
    const int total = std::max(splitView_->width(), window_ ? window_->width() : 0);
    splitView_->setSizes({expandedSidebarWidth_,
                          std::max(0, total - expandedSidebarWidth_ - splitView_->handleWidth())});
}

void MainWindowController::restoreSavedFrame() {
    // With nothing stored, as on a first start, the window keeps its initial size.
    if (const auto frame = WindowLayout::storedFrame(*services_.defaults, windowAutosaveName_)) {
        (void)restoreFrame(*frame);
    }
}

bool MainWindowController::restoreFrame(const QByteArray& frame) {
    if (!window_) {
        return false;
    }
    const bool fullScreen = window_->isFullScreen();
    const bool restored = window_->restoreGeometry(frame);
    // restoreGeometry also brings back the full-screen state saved with the frame. If that changed
    // the window, the XOR flips just this one bit back and leaves the others, such as maximized,
    // as restored.
    if (window_->isFullScreen() != fullScreen) {
        window_->setWindowState(window_->windowState() ^ Qt::WindowFullScreen);
    }
    // Qt moves a frame from a screen that is gone onto this one, but keeps its size.
    keepOnScreen(*window_);
    return restored;
}

void MainWindowController::saveRestorableState(QSessionManager& manager) {
    QVariantMap coder;
    windowWillEncodeRestorableState(coder);
    (void)services_.defaults->setObject(
        coder, restorableStateKey(manager.sessionId(), manager.sessionKey()));
}

void MainWindowController::restoreSession() {
    // An ordinary start has no session to return to, and the frame restored earlier stands.
    if (!qApp->isSessionRestored()) {
        return;
    }
    const QVariant coder =
        services_.defaults->objectForKey(restorableStateKey(qApp->sessionId(), qApp->sessionKey()));
    if (coder.typeId() == QMetaType::QVariantMap) {
        windowDidDecodeRestorableState(coder.toMap());
    }
}

}  // namespace lumivar
