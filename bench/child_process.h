// Child processes for the host benchmark: started without a shell from an argument list, with
// extra environment entries and standard output on a pipe, and read back through /proc (CPU time
// and resident memory).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/loopback.h"

namespace lumivar::bench {

class ChildProcess {
  public:
    // Runs argv[0] (looked up in PATH when it has no slash) with the process's environment plus
    // extraEnvironment ("NAME=value", replacing entries of the same name). Empty on failure.
    [[nodiscard]] static std::optional<ChildProcess> spawn(
        const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops a child still running (SIGTERM, then SIGKILL after a grace period) and reaps it.
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The read end of the child's standard output.
    [[nodiscard]] int output() const { return output_.get(); }

    void signal(int number) const;
    // SIGTERM, then SIGKILL after a grace period, and reaps it; nothing when already reaped.
    void terminate();
    // Waits at most timeoutMs for the child to end; its exit status, or empty.
    std::optional<int> wait(int timeoutMs);

  private:
    ChildProcess(pid_t pid, UniqueFd output) : pid_(pid), output_(std::move(output)) {}
    pid_t pid_ = -1;
    UniqueFd output_;
    bool reaped_ = false;
};

struct ProcessSample {
    double cpuSeconds = 0;  // user and system time so far
    long residentKiB = 0;   // VmRSS
};

// Empty when the process is gone.
[[nodiscard]] std::optional<ProcessSample> sampleProcess(pid_t pid);

}  // namespace lumivar::bench
