#include "companion/application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace lumivar {

Application::Application(EndEventLoop endEventLoop) : endEventLoop_(std::move(endEventLoop)) {
    if (!endEventLoop_) {
        // exit, not quit: quit asks every window to close first, and one that refuses would
        // keep a granted termination from ending the app.
        endEventLoop_ = [] { QCoreApplication::exit(0); };
    }
    // Closing the main window leaves the app in the tray; the delegate decides when it quits.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &Application::lastWindowDidClose);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationInactive) {
                    didResignActive();
                }
            });
    // Never cancelled, so the app never holds up a logout.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { commitData(); });
    // The session manager's order to go ends the loop without asking anyone.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (!terminated_) {
            terminated_ = true;
            if (delegate_) {
                delegate_->applicationWillTerminate();
            }
        }
    });
}

Application::~Application() = default;

void Application::addWindowController(std::shared_ptr<WindowController> controller) {
    if (controller) {
        windowControllers_.push_back(std::move(controller));
    }
}

void Application::removeWindowController(const WindowController* controller) {
    std::erase_if(windowControllers_,
                  [controller](const auto& held) { return held.get() == controller; });
}

std::shared_ptr<AbstractMainWindowController> Application::mainWindowController() const {
    for (const auto& controller : windowControllers_) {
        auto main = std::dynamic_pointer_cast<AbstractMainWindowController>(controller);
        if (main && main->window()) {
            return main;
        }
    }
    return nullptr;
}

bool Application::hasVisibleWindows() const {
    return std::any_of(windowControllers_.begin(), windowControllers_.end(),
                       [](const auto& controller) {
                           return controller->window() && controller->window()->isVisible();
                       });
}

void Application::orderFront(QWidget& window) {
    // A minimised window counts as visible, yet the user sees nothing of it.
    if (window.isMinimized()) {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    }
    window.show();
    window.raise();
}

void Application::activateIgnoringOtherApps() {
    const auto main = mainWindowController();
    if (!main) {
        return;
    }
    orderFront(*main->window());
    main->window()->activateWindow();
}

void Application::terminate(QObject*) {
    // A delegate that closes windows while it decides may come back here; one decision at a time.
    if (terminating_ || terminated_) {
        return;
    }
    terminating_ = true;
    const TerminateReply reply =
        delegate_ ? delegate_->applicationShouldTerminate() : TerminateReply::terminateNow;
    terminating_ = false;
    if (reply != TerminateReply::terminateNow) {
        return;
    }
    terminated_ = true;
    if (delegate_) {
        delegate_->applicationWillTerminate();
    }
    endEventLoop_();
}

void Application::finishLaunching() {
    if (delegate_) {
        delegate_->applicationDidFinishLaunching();
    }
}

void Application::reopen() {
    if (delegate_) {
        delegate_->applicationShouldHandleReopen(hasVisibleWindows());
    }
}

void Application::lastWindowDidClose() {
    if (terminated_ || !delegate_) {
        return;
    }
    if (delegate_->applicationShouldTerminateAfterLastWindowClosed()) {
        terminate(nullptr);
    }
}

void Application::didResignActive() {
    if (delegate_ && !terminated_) {
        delegate_->applicationDidResignActive();
    }
}

void Application::commitData() {
    if (delegate_ && !terminated_) {
        delegate_->applicationWillTerminate();
    }
}

void Application::sessionWillEnd() {
    if (terminated_) {
        return;
    }
    if (!delegate_) {
        terminate(nullptr);
        return;
    }
    delegate_->applicationSessionWillEnd();
}

}  // namespace lumivar
