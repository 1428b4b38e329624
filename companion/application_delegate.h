// ApplicationDelegate: what the application asks of the object that decides for it: what to do
// when launching has finished, when the app is launched again, when its last window closes, when
// it is asked to quit, when it quits, when it stops being the active application and when the
// desktop session ends. Main thread only.
#pragma once

namespace lumivar {

enum class TerminateReply { terminateNow, terminateCancel };

class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;

    virtual void applicationDidFinishLaunching() = 0;
    // The app was launched again (or its task-bar entry clicked); true when handled.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    // True: the app quits.
    virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
    virtual TerminateReply applicationShouldTerminate() = 0;
    virtual void applicationWillTerminate() = 0;
    virtual void applicationDidResignActive() = 0;
    // The app has to go (a stop signal: the session's end, the system's shutdown, Ctrl-C).
    virtual void applicationSessionWillEnd() = 0;
};

}  // namespace lumivar
