// Test-only: runs a program of the build as a child process with its own environment, reads its
// standard output line by line with a deadline, and signals or waits for it. The child is killed
// and reaped when the object goes, so a failing test leaves nothing running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumivar::testing {

class ChildProcess {
  public:
    // environment holds "NAME=value" entries added to (or replacing) the test's own. Standard
    // error goes to the test's; with mergeStderr it joins standard output.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {}, bool mergeStderr = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line without its end, or nullopt at the end of output or the deadline.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Everything the child writes until it closes its output or the deadline, as lines.
    std::string readAll(std::chrono::milliseconds timeout);
    // The same as raw bytes, for binary output.
    std::string readBytes(std::chrono::milliseconds timeout);
    void signal(int number);
    // The exit status (or 128 + signal); nullopt at the deadline.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

}  // namespace lumivar::testing
