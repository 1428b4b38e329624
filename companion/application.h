// Application: the app as the desktop sees it: its activation policy (window mode or menu-bar
// mode), its windows with their controllers, the delegate that makes its decisions, and the end
// of its event loop. It turns Qt's application events (last window closed, deactivated, the
// session manager's requests) into the delegate's callbacks. main() makes the process's one; tests
// make their own, beside the test program's QApplication.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "companion/abstract_main_window_controller.h"
#include "companion/application_delegate.h"
#include "companion/menu_bar_host.h"
#include "companion/window_controller.h"

namespace lumivar {

class Application : public QObject {
    Q_OBJECT

  public:
    using EndEventLoop = std::function<void()>;

    // Made on the main thread after the QApplication, which from now on keeps running when its
    // last window closes. endEventLoop ends the process's event loop once termination is granted
    // (QCoreApplication::quit unless given).
    explicit Application(EndEventLoop endEventLoop = {});
    ~Application() override;

    // Borrowed; cleared (nullptr) before it goes.
    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    [[nodiscard]] ApplicationDelegate* delegate() const { return delegate_; }

    [[nodiscard]] ActivationPolicy activationPolicy() const { return activationPolicy_; }
    void setActivationPolicy(ActivationPolicy policy) { activationPolicy_ = policy; }

    // The windows of the app, by their controllers, in the order added.
    void addWindowController(std::shared_ptr<WindowController> controller);
    void removeWindowController(const WindowController* controller);
    [[nodiscard]] const std::vector<std::shared_ptr<WindowController>>& windowControllers() const {
        return windowControllers_;
    }
    // The main window: the first window whose controller is an AbstractMainWindowController and
    // that has a window; null when there is none.
    [[nodiscard]] std::shared_ptr<AbstractMainWindowController> mainWindowController() const;
    [[nodiscard]] bool hasVisibleWindows() const;

    // Shows the window, restored if minimised, and raises it above the app's others.
    static void orderFront(QWidget& window);
    // Brings the main window forward (restored if minimised) and gives it the keyboard focus.
    void activateIgnoringOtherApps();

    // Asks the delegate; when granted, tells it the app terminates and ends the event loop.
    void terminate(QObject* sender);
    [[nodiscard]] bool isTerminated() const { return terminated_; }

    // What the platform's events call; public so that main() and tests deliver them too.
    void finishLaunching();
    // The app was launched again.
    void reopen();
    void lastWindowDidClose();
    void didResignActive();
    // The session manager asks for the app's data, before a logout and at a mere checkpoint
    // alike: the delegate saves what the app would save when it quits, and the app goes on.
    void commitData();
    // The session ends for certain (a stop signal): the app has to go.
    void sessionWillEnd();

  private:
    EndEventLoop endEventLoop_;
    ApplicationDelegate* delegate_ = nullptr;
    ActivationPolicy activationPolicy_ = ActivationPolicy::accessory;
    std::vector<std::shared_ptr<WindowController>> windowControllers_;
    bool terminating_ = false;
    bool terminated_ = false;
};

}  // namespace lumivar
