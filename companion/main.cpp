// lumivar, the companion app: the phone's camera settings in the tray, and the main window with
// its preview.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "companion/app_delegate.h"
#include "companion/application.h"
#include "companion/command_line.h"
#include "companion/companion_log.h"
#include "companion/dropped_frame_report.h"
#include "companion/main_thread_dispatcher.h"
#include "companion/named_image.h"
#include "companion/single_instance.h"
#include "platform/system/stop_signal_notifier.h"
#include "shared/link/devices/phone_link.h"

namespace {

using namespace std::chrono_literals;
using namespace lumivar;

// How long a second start waits for the running app before it gives up with status 1.
constexpr auto kHandOverTimeout = 5s;
constexpr auto kDroppedFrameReportInterval = 10s;

// Exit status when the running app does not take the launch; 0 otherwise.
int handOver(SingleInstance& instance, LaunchMode mode) {
    const auto request = mode == LaunchMode::window ? SingleInstance::Request::reopen
                                                    : SingleInstance::Request::trayLaunch;
    // Status 0 tells the caller that the launch was served, though this process showed nothing
    // itself.
    if (instance.handOver(request, kHandOverTimeout)) {
        return 0;
    }
    std::cerr << "lumivar: Lumivar is running already but did not answer\n";
    return 1;
}

int run(LaunchMode mode) {
    SingleInstance instance;
    switch (instance.claim()) {
        case SingleInstance::Claim::otherInstanceRunning:
            return handOver(instance, mode);
        case SingleInstance::Claim::failed:
            appLog.error("Cannot tell whether Lumivar runs already (no socket at " +
                         instance.socketPath().toStdString() + "): runs alone");
            break;
        case SingleInstance::Claim::claimed:
            break;
    }

    // The app is "Lumivar" to the phones wherever it runs: from the build tree the desktop knows
    // no entry for it and would name it by its program file.
    const auto link = PhoneLink::open(LinkChannelConfig::fromEnvironment(),
                                      std::make_shared<MainThreadDispatcher>(), [] {
                                          return ActiveApp{"Lumivar", ""};
                                      });
    Application application;
    AppDelegate delegate(application, link, {});
    QObject::connect(&instance, &SingleInstance::reopenRequested, &application, [&application] {
        appLog.info("Lumivar was launched again");
        application.reopen();
    });

    // SIGTERM (the session's end, systemd, kill) and SIGINT end the app as a logout does.
    std::unique_ptr<QSocketNotifier> stopSignals;
    if (const int fd = watchStopSignals(); fd >= 0) {
        stopSignals = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(
            stopSignals.get(), &QSocketNotifier::activated, &application,
            [&application, &stopSignals] {
                stopSignals->setEnabled(false);
                appLog.info("Stop signal " + std::to_string(caughtStopSignal()) + " received");
                application.sessionWillEnd();
            });
    }

    DroppedFrameReport droppedFrames;
    QTimer droppedFrameTimer;
    QObject::connect(&droppedFrameTimer, &QTimer::timeout, [&droppedFrames, &link] {
        if (const auto line = droppedFrames.lineFor(link->videoFramesDropped())) {
            appLog.info(*line);
        }
    });
    droppedFrameTimer.start(kDroppedFrameReportInterval);

    // The launch steps run inside the event loop: one of them may show a modal alert, and a stop
    // signal that arrives meanwhile can only end a loop that is already running.
    QTimer::singleShot(0, &application, [&application, &delegate, mode] {
        application.finishLaunching();
        if (mode == LaunchMode::window) {
            delegate.reopenApplication();
        }
    });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Read before Qt starts, so that --help and a wrong option need no display.
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Tested before help, so a command line with both prints the error. Status 2 marks wrong
    // usage, apart from the 1 of a failed hand-over.
    if (line.error) {
        std::cerr << "lumivar: " << *line.error << "\nTry 'lumivar --help'.\n";
        return 2;
    }
    if (line.help) {
        std::cout << usageText();
        return 0;
    }
    QApplication qtApplication(argc, argv);
    // Qt derives its default settings and data paths from these names, so they are set before
    // run() builds anything.
    QApplication::setOrganizationName(QStringLiteral("Quellbrook"));
    QApplication::setApplicationName(QStringLiteral("Lumivar"));
    QApplication::setDesktopFileName(QStringLiteral("lumivar"));
    QApplication::setWindowIcon(namedImage(QStringLiteral("lumivar")));
    return run(line.mode);
}
