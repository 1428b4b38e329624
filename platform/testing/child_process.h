// Tests and benchmarks: runs a program as a child process, without a shell, with extra
// environment entries, standard input from /dev/null and standard output on a pipe; reads that
// output line by line or as bytes with a deadline, and signals or waits for the child. A child
// still running when the object goes is killed and reaped, so a failing test leaves nothing
// running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumivar::testing {

class ChildProcess {
  public:
    // Runs program (looked up in PATH when it has no slash) with args. environment holds
    // "NAME=value" entries added to, or replacing, the caller's own. Standard error goes to the
    // caller's; with mergeStderr it joins standard output. handedFiles: descriptors of this
    // process the child gets as its 3, 4 and so on, in that order (one may be named twice); it
    // gets no other of ours. See started() for the outcome.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {}, bool mergeStderr = false,
                 const std::vector<int>& handedFiles = {});
    // The same with argv[0] as the program; empty when the child could not be started.
    [[nodiscard]] static std::optional<ChildProcess> spawn(
        const std::vector<std::string>& argv, const std::vector<std::string>& environment);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // The read end of the child's standard output, for a reader of the caller's own; not to be
    // mixed with readLine, readAll and readBytes, which keep what they read past a line's end.
    [[nodiscard]] int output() const { return out_; }

    // The next line without its end, or nullopt at the end of output or the deadline.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Everything the child writes until it closes its output or the deadline, as lines.
    std::string readAll(std::chrono::milliseconds timeout);
    // The same as raw bytes, for binary output.
    std::string readBytes(std::chrono::milliseconds timeout);

    void signal(int number) const;
    // SIGTERM, then SIGKILL when the child has not ended within grace; reaps it.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // The exit status (or 128 + the signal that ended it); nullopt at the deadline.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    enum class Read { bytes, ended, timedOut };
    // Appends what the child writes next, waiting until deadline. A read error counts as the
    // end of output.
    Read readSome(std::string& into, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

}  // namespace lumivar::testing
