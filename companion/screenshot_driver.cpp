// lumivar-screenshots: renders the tray icon with its open status menu, and the main window with
// a phone connected, with its sidebar collapsed, at its smallest, with the phone's camera off and
// with no phone (the preview's "Connect a Phone…" button), then the tray's menu once the phone
// has left, and the "Connect a Phone" window with a pairing code and two paired phones, and
// without the service, as a user sees them, into PNG files. The browser phone service is a fake
// of this program's own on the run's own control socket, and nothing starts a real one. The app's
// own delegate and menu run against a simulated phone of this program's own on loopback, which it
// can turn off and take away; two client connections of this program that want video, as two
// applications using the camera would, make the phone list them. Needs an X display with a system
// tray (the script starts Xvfb and trayer); settings go to a temporary file, never to the user's.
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
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "companion/app_delegate.h"
#include "companion/application.h"
#include "companion/main_thread_dispatcher.h"
#include "companion/main_window_controller.h"
#include "companion/testing/fake_web_phone_service.h"
#include "companion/user_defaults.h"
#include "companion/video_preview_controller.h"
#include "shared/link/channel/peer_endpoints.h"
#include "shared/link/devices/phone_link.h"
#include "shared/records/pairing_offer.h"
#include "tools/phone/phone_simulator.h"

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

// A link to the simulated phone at port only.
LinkChannelConfig phoneAt(uint16_t port) {
    LinkChannelConfig config;
    config.useUsbmuxd = false;
    if (const auto endpoint = parsePeerEndpoint("127.0.0.1:" + std::to_string(port))) {
        config.endpoints.push_back(*endpoint);
    }
    return config;
}

// A connection to the phone as a client application that wants video makes.
std::shared_ptr<PhoneLink> clientUsingTheCamera(uint16_t port, const std::string& name) {
    auto link = PhoneLink::open(phoneAt(port), nullptr, [name] { return ActiveApp{name, ""}; });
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
                             phone::PhoneSimulator& phone, const QString& output) {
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

    // At its smallest: the sidebar scrolls beside its controls.
    const QSize normal = main->window()->size();
    main->window()->resize(1, 1);
    settle();
    saved = saveWindow(*main->window(), QDir(output).filePath("main-window-minimum.png")) && saved;
    main->window()->resize(normal);

    // The user turns the phone's camera off on the phone: the preview says so.
    (void)phone.command("camera off");
    const bool off =
        runUntil([&main] { return main->previewController()->state() == CameraState::cameraOff; },
                 kReadyTimeout);
    settle();
    if (!off) {
        std::cerr << "lumivar-screenshots: the preview never said the camera is off\n";
    }
    saved = off &&
            saveWindow(*main->window(), QDir(output).filePath("main-window-camera-off.png")) &&
            saved;
    (void)phone.command("camera on");
    (void)runUntil([&main] { return main->previewController()->state() == CameraState::live; },
                   kReadyTimeout);
    delegate.closeApplication();
    return saved;
}

// A main window on a link that reaches no phone: every control disabled, the preview offering
// "Connect a Phone…".
bool saveMainWindowWithoutPhone(AppDelegate& delegate,
                                const std::shared_ptr<UserDefaults>& defaults,
                                const QString& output) {
    LinkChannelConfig nowhere;
    nowhere.useUsbmuxd = false;
    const auto link = PhoneLink::open(nowhere, std::make_shared<MainThreadDispatcher>());
    MainWindowController::Commands commands;
    commands.connectPhone = [&delegate] { delegate.connectPhone(); };
    const auto main = MainWindowController::create({link, defaults, std::move(commands), {}});
    main->showWindow();
    // Once the link has looked for phones, the preview says how to connect one.
    const bool told =
        runUntil([&main] { return main->previewController()->state() == CameraState::noPhone; },
                 kReadyTimeout);
    settle();
    if (!told) {
        std::cerr << "lumivar-screenshots: the preview never said there is no phone\n";
    }
    const bool saved =
        told && saveWindow(*main->window(), QDir(output).filePath("main-window-no-phone.png"));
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

// The tray's menu once the phone has gone: no phone, no application using the camera, the icon
// dimmed.
bool saveTrayMenuAfterThePhoneLeft(AppDelegate& delegate, const std::shared_ptr<PhoneLink>& link,
                                   phone::PhoneSimulator& phone, const QString& output) {
    phone.stop();
    const auto gone = [&] {
        return link->controller().devices().empty() && link->controller().activeApps().empty() &&
               delegate.statusItem()->appearsDisabled();
    };
    if (!runUntil(gone, kReadyTimeout)) {
        std::cerr << "lumivar-screenshots: the tray never showed the phone gone\n";
        return false;
    }
    settle();
    MenuBar& menu = delegate.menuBar();
    menu.popup(delegate.statusItem()->trayIcon().geometry().bottomLeft() + QPoint(0, 2));
    settle();
    const bool saved = saveScreen(QDir(output).filePath("tray-menu-phone-left.png"));
    menu.hide();
    return saved;
}

// The "Connect a Phone" window with the offer of a browser phone on the LAN and two paired
// phones, one of them connected (made up: the service is this program's fake), then with the
// service gone, as when it has stopped: the window tried to start it and found nothing to start.
bool saveConnectPhoneWindow(AppDelegate& delegate, const std::filesystem::path& pairingFile,
                            const std::filesystem::path& controlSocket, const QString& output) {
    webphone::PairingOffer offer;
    offer.url = "https://192.168.1.20:47640/#token=q3W7fVx0Zk2LmN8pRt5sYb1cHd4gJe6aUo9iKy_-TnE";
    offer.fingerprint =
        "3A:91:C4:0E:7B:D2:58:F6:1C:A9:64:2B:E0:73:8D:5F:"
        "C6:19:B4:27:0A:E8:93:4D:71:F2:5C:86:3E:D0:A7:1B";
    offer.expires = std::chrono::system_clock::now() + std::chrono::minutes(5);
    testing::FakeWebPhoneService service(controlSocket);
    const auto now = std::chrono::system_clock::now();
    service.state.phones = {
        {"phone-1", "Android phone (Chrome)", now - std::chrono::hours(26), true},
        {"phone-2", "iPhone (Safari)", now - std::chrono::hours(2), false},
    };
    bool written = true;
    service.onPair = [&] {
        if (auto wrote = webphone::writePairingOffer(pairingFile, offer); !wrote) {
            std::cerr << "lumivar-screenshots: " << wrote.error() << "\n";
            written = false;
        }
    };
    if (!service.listen()) {
        std::cerr << "lumivar-screenshots: the fake browser phone service cannot listen\n";
        return false;
    }
    delegate.connectPhone();
    ConnectPhoneWindow* window = delegate.connectPhoneWindow();
    const bool shown = runUntil(
        [&] { return window->isVisible() && window->offer() && window->phoneRows().size() == 2; },
        5s);
    settle();
    if (!shown || !written) {
        std::cerr << "lumivar-screenshots: the window never showed the code and the phones\n";
    }
    bool saved =
        shown && written && saveWindow(*window, QDir(output).filePath("connect-phone.png"));
    service.close();
    std::filesystem::remove(pairingFile);
    const bool gone = runUntil(
        [&] {
            return window->service() == ConnectPhoneWindow::Service::notRunning &&
                   window->startButton()->isEnabled();
        },
        5s);
    settle();
    if (!gone) {
        std::cerr << "lumivar-screenshots: the window never said the service is not running\n";
    }
    saved =
        gone && saveWindow(*window, QDir(output).filePath("connect-phone-no-service.png")) && saved;
    window->close();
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
    phone::SimulatorConfig phoneConfig;
    phoneConfig.tcpPort = 0;
    phoneConfig.maxResolution = {1920, 1080};
    auto started = phone::PhoneSimulator::start(phoneConfig);
    if (!started) {
        std::cerr << "lumivar-screenshots: the simulated phone did not start: " << started.error()
                  << "\n";
        return 1;
    }
    const auto phone = std::move(started).value();
    const auto link =
        PhoneLink::open(phoneAt(phone->tcpPort()), std::make_shared<MainThreadDispatcher>(), [] {
            return ActiveApp{"Lumivar", ""};
        });
    Application application;
    AppDelegate::Services services;
    services.defaults = std::make_shared<UserDefaults>(scratch.filePath("Lumivar.json"));
    services.alerts = std::make_shared<NoAlerts>();
    // The run's own runtime folder: the user's could hold a real service's offer.
    const std::filesystem::path pairingFile = std::filesystem::path(scratch.path().toStdString()) /
                                              "runtime" / "lumivar" / "web-phone.pairing";
    services.pairingFile = pairingFile;
    const std::filesystem::path controlSocket = pairingFile.parent_path() / "web-phone.control";
    services.webPhoneControl = controlSocket;
    // Finds no program: a user's real service is never started from here.
    services.webPhoneLauncher = std::make_shared<testing::RecordingLauncher>();
    AppDelegate delegate(application, link, services);
    application.finishLaunching();

    const std::vector<std::shared_ptr<PhoneLink>> clients = {
        clientUsingTheCamera(phone->tcpPort(), "Meeting Room"),
        clientUsingTheCamera(phone->tcpPort(), "Web Browser")};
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

    saved = saveMainWindowWithPhone(delegate, application, *phone, output) && saved;
    saved = saveMainWindowWithoutPhone(delegate, services.defaults, output) && saved;
    saved = savePreview(link, output) && saved;
    saved = saveTrayMenuAfterThePhoneLeft(delegate, link, *phone, output) && saved;
    saved = saveConnectPhoneWindow(delegate, pairingFile, controlSocket, output) && saved;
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
