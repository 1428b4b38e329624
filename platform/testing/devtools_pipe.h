// Tests: the pipe of the Chrome DevTools protocol to a browser started with
// --remote-debugging-pipe. One end of a socket pair is handed to the browser as both its
// descriptor 3 (where it reads commands) and 4 (where it writes replies and events); every
// message either way is one JSON text ended by a NUL byte. A socket rather than two pipes, so
// that a browser gone makes a send fail instead of raising SIGPIPE in the test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumivar::testing {

class DevToolsPipe {
  public:
    // Throws std::system_error when the system gives no socket pair.
    DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;
    ~DevToolsPipe();

    // The browser's end, to hand to it as 3 and 4 (ChildProcess's handedFiles); -1 once closed.
    [[nodiscard]] int browserEnd() const { return browser_; }
    // Once the browser has its copies, so that its end of output shows here when it ends.
    void closeBrowserEnd();

    // One message (without its NUL); false when it could not all be written within timeout or
    // the browser is gone.
    bool send(std::string_view message, std::chrono::milliseconds timeout);
    // The next message without its NUL; none at the deadline or when the browser is gone.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);

  private:
    int ours_ = -1;
    int browser_ = -1;
    std::string pending_;
};

}  // namespace lumivar::testing
