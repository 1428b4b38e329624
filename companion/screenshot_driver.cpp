// lumivar-screenshots: renders the tray icon with its open status menu, and the main window with
// a phone connected, with its sidebar collapsed and with no phone, as a user sees them, into PNG
// files. The app's own delegate and menu run against the phone named by LUMIVAR_PEERS (the
// phone simulator in `make screenshots`); two client connections of this program that want video,
// as two applications using the camera would, make the phone list them. Needs an X display with
// a system tray (the script starts Xvfb and trayer); settings go to a temporary file, never to the
// user's.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "companion/app_delegate.h"
#include "companion/application.h"
#include "companion/main_thread_dispatcher.h"
#include "companion/main_window_controller.h"
#include "companion/user_defaults.h"
#include "companion/video_preview_controller.h"
#include "shared/link/phone_link.h"

namespace {

using namespace std::chrono_literals;
using namespace lumivar;

constexpr auto kReadyTimeout = 60s;
// Long enough for the menu (and a submenu's delayed opening) to be drawn.
constexpr auto kSettleTime = 800ms;

// Alerts are not part of these pictures.
class NoAlerts : public AlertPresenter {
  public:
    int runModal(const Alert& alert) override {
        std::cerr << "lumivar-screenshots: alert not shown: " << alert.messageText.toStdString()
                  << "\n";
        return 0;
    }
};

// Processes events until done() holds; false when it did not within timeout.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void settle() {
    runUntil([] { return false; },
             std::chrono::duration_cast<std::chrono::milliseconds>(kSettleTime));
}

bool saveScreen(const QString& path) {
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    if (screen.isNull() || !screen.save(path)) {
        std::cerr << "lumivar-screenshots: could not write " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

// A connection to the phone as a client application that wants video makes.
std::shared_ptr<PhoneLink> clientUsingTheCamera(const std::string& name) {
    auto link = PhoneLink::open(LinkChannelConfig::fromEnvironment(), nullptr, [name] {
        return ActiveApp{name, ""};
    });
    (void)link->post(
        [](MacDeviceController& controller) { controller.setIsTransmittingVideo(true); });
    return link;
}

QAction* actionTitled(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

bool saveWindow(QWidget& window, const QString& path) {
    const QPixmap picture = window.grab();
    if (picture.isNull() || !picture.save(path)) {
        std::cerr << "lumivar-screenshots: could not write " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

// The main window in window mode, as "Open Lumivar" shows it with the phone connected, then with
// its sidebar collapsed.
bool saveMainWindowWithPhone(AppDelegate& delegate, Application& application,
                             const QString& output) {
    delegate.reopenApplication();
    const auto main =
        std::dynamic_pointer_cast<MainWindowController>(application.mainWindowController());
    if (!main || !main->sidebarViewController()) {
        std::cerr << "lumivar-screenshots: \"Open Lumivar\" showed no main window\n";
        return false;
    }
    const QComboBox* devices = main->sidebarViewController()->deviceDropdown();
    if (!runUntil([devices] { return devices->isEnabled(); }, kReadyTimeout)) {
        std::cerr << "lumivar-screenshots: the sidebar never showed the phone\n";
        return false;
    }
    settle();
    bool saved = saveWindow(*main->window(), QDir(output).filePath("main-window.png"));
    main->toggleSidebar(nullptr);
    settle();
    saved =
        saveWindow(*main->window(), QDir(output).filePath("main-window-sidebar-collapsed.png")) &&
        saved;
    main->toggleSidebar(nullptr);
    delegate.closeApplication();
    return saved;
}

// A main window on a link that reaches no phone: every control disabled.
bool saveMainWindowWithoutPhone(const std::shared_ptr<UserDefaults>& defaults,
                                const QString& output) {
    LinkChannelConfig nowhere;
    nowhere.useUsbmuxd = false;
    const auto link = PhoneLink::open(nowhere, std::make_shared<MainThreadDispatcher>());
    const auto main = MainWindowController::create({link, defaults, {}, {}});
    main->showWindow();
    settle();
    const bool saved =
        saveWindow(*main->window(), QDir(output).filePath("main-window-no-phone.png"));
    main->window()->close();
    return saved;
}

// The live preview in a window of its own, once it has painted a second of the phone's video
// (the simulator's picture with its frame counter).
bool savePreview(const std::shared_ptr<PhoneLink>& link, const QString& output) {
    link->controller().setIsTransmittingVideo(true);
    const auto preview = VideoPreviewController::create(link);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Lumivar"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(preview->view());
    window.resize(960, 540);
    window.show();
    const bool painted =
        runUntil([&] { return preview->videoLayer().counters().painted >= 30; }, kReadyTimeout);
    settle();
    if (!painted) {
        std::cerr << "lumivar-screenshots: the preview painted no phone picture\n";
    }
    const bool saved = painted && saveWindow(window, QDir(output).filePath("preview.png"));
    window.hide();
    link->controller().setIsTransmittingVideo(false);
    return saved;
}

int run(const QString& output) {
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir().mkpath(output)) {
        std::cerr << "lumivar-screenshots: cannot make " << output.toStdString() << "\n";
        return 1;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::cerr << "lumivar-screenshots: this display has no system tray\n";
        return 1;
    }
    const auto link = PhoneLink::open(LinkChannelConfig::fromEnvironment(),
                                      std::make_shared<MainThreadDispatcher>());
    Application application;
    AppDelegate::Services services;
    services.defaults = std::make_shared<UserDefaults>(scratch.filePath("Lumivar.json"));
    services.alerts = std::make_shared<NoAlerts>();
    AppDelegate delegate(application, link, services);
    application.finishLaunching();

    const std::vector<std::shared_ptr<PhoneLink>> clients = {clientUsingTheCamera("Meeting Room"),
                                                             clientUsingTheCamera("Web Browser")};
    const auto ready = [&] {
        const auto& controller = link->controller();
        return controller.active() && controller.activeApps().size() == clients.size() &&
               delegate.statusItem()->trayIcon().geometry().isValid();
    };
    if (!runUntil(ready, kReadyTimeout)) {
        std::cerr << "lumivar-screenshots: no phone with two apps using its camera, or no tray "
                     "icon, within 60 s\n";
        return 1;
    }
    settle();

    MenuBar& menu = delegate.menuBar();
    const QRect icon = delegate.statusItem()->trayIcon().geometry();
    menu.popup(icon.bottomLeft() + QPoint(0, 2));
    settle();
    bool saved = saveScreen(QDir(output).filePath("tray-menu.png"));

    // The same menu with the resolution choices open, as when the pointer rests on the item.
    if (QAction* resolution = actionTitled(menu, QStringLiteral("Resolution"))) {
        menu.setActiveAction(resolution);
        settle();
        saved = saveScreen(QDir(output).filePath("tray-menu-resolution.png")) && saved;
    }
    menu.hide();

    saved = saveMainWindowWithPhone(delegate, application, output) && saved;
    saved = saveMainWindowWithoutPhone(services.defaults, output) && saved;
    saved = savePreview(link, output) && saved;
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QString output = QStringLiteral("build/screenshots");
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--output" && i + 1 < argc) {
            output = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::cerr << "usage: lumivar-screenshots [--output DIR]\n";
            return 2;
        }
    }
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumivar"));
    return run(output);
}
