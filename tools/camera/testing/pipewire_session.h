// Tests: a PipeWire session of their own, as a desktop would run it but private to the test: a
// D-Bus session bus, then pipewire, then wireplumber, in a temporary folder that holds their
// runtime, configuration, state and cache (nothing is written to the user's home). Each program
// is stopped by its process id; PipeWire can be stopped and started again within one session.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar::testing {

class PipeWireSession {
  public:
    // The first of the programs a session runs that is not on PATH; none when all are there.
    [[nodiscard]] static std::optional<std::string> missingProgram();

    // Makes the folder and starts the bus; PipeWire is started by start(). Throws
    // std::runtime_error when the bus does not come up.
    PipeWireSession();
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Starts pipewire, waits for its socket, then starts wireplumber and waits until it is one of
    // PipeWire's clients. False when either did not come up in time.
    [[nodiscard]] bool start();
    // Stops wireplumber, then pipewire (SIGTERM, SIGKILL after a grace), and waits for both.
    void stop();
    // The same with SIGKILL for pipewire, as a crash would end it.
    void kill();

    // "NAME=value" entries that put a program in this session.
    [[nodiscard]] const std::vector<std::string>& environment() const { return environment_; }
    [[nodiscard]] const std::filesystem::path& runtimeFolder() const { return runtime_; }
    // Makes this process's own PipeWire clients connect to the session.
    void useInThisProcess() const;

    // Runs argv in the session and gives its standard output when it ends within timeout.
    [[nodiscard]] std::optional<std::string> run(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds timeout) const;

  private:
    void writeBusConfiguration() const;

    TemporaryFolder folder_;
    std::filesystem::path runtime_;
    std::vector<std::string> environment_;
    std::optional<ChildProcess> bus_;
    std::optional<ChildProcess> pipewire_;
    std::optional<ChildProcess> wireplumber_;
};

}  // namespace lumivar::testing
