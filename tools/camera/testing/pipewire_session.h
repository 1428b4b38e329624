// Tests: a PipeWire session of the test's own, as a desktop session has one: a D-Bus session bus,
// then pipewire, then wireplumber (which needs the bus), every file they write in one folder, each
// process stopped by its id. PipeWire and wireplumber can be stopped and started again while the
// bus stays, as a session restarts them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"

namespace lumivar::testing {

class PipeWireSession {
  public:
    // The programs the session and its tests' consumers need that this machine lacks, each with
    // the Debian package that has it; empty when all are there.
    [[nodiscard]] static std::vector<std::string> missingPrograms();

    // Null, with error set (and the failing daemon's log), when a daemon does not come up.
    [[nodiscard]] static std::unique_ptr<PipeWireSession> start(const std::filesystem::path& folder,
                                                                std::string& error);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // A client's environment entries: this session's runtime folder and bus, and XDG folders
    // and HOME inside the session's folder.
    [[nodiscard]] const std::vector<std::string>& environment() const { return environment_; }

    // Stops wireplumber, then pipewire.
    void stopDaemons();
    // Starts pipewire, then wireplumber, and waits until wireplumber has joined; false, with
    // error set, when one does not.
    [[nodiscard]] bool startDaemons(std::string& error);

  private:
    explicit PipeWireSession(std::filesystem::path folder);
    [[nodiscard]] bool startBus(std::string& error);
    [[nodiscard]] std::unique_ptr<ChildProcess> startLogged(const std::string& program);
    [[nodiscard]] bool sessionManagerJoined() const;
    [[nodiscard]] std::string log(const std::string& program) const;

    std::filesystem::path folder_;
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
};

}  // namespace lumivar::testing
