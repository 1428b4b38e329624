// Tests: the camera portal on a PipeWire session of the test's own, as a bare desktop session
// runs it: the permission store with the camera allowed for unsandboxed applications (so no
// "Turn On Camera?" dialog comes), the GTK portal backend (which implements access requests and
// needs the display named by DISPLAY), then xdg-desktop-portal itself. Each is stopped by its
// process id, last started first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "platform/testing/child_process.h"
#include "tools/camera/testing/pipewire_session.h"

namespace lumivar::testing {

class CameraPortalSession {
  public:
    // The first program the portal needs that is not installed; none when all are.
    [[nodiscard]] static std::optional<std::string> missingProgram();

    explicit CameraPortalSession(const PipeWireSession& session) : session_(session) {}
    ~CameraPortalSession();
    CameraPortalSession(const CameraPortalSession&) = delete;
    CameraPortalSession& operator=(const CameraPortalSession&) = delete;

    // Starts the pieces in order, each once the one before answers on the bus, and returns once
    // the portal's Camera interface answers; the reason in one line when a piece did not come up.
    [[nodiscard]] Expected<void> start();

  private:
    // Whether gdbus call args... succeeds in the session.
    [[nodiscard]] bool busCall(const std::vector<std::string>& args) const;

    const PipeWireSession& session_;
    std::vector<ChildProcess> pieces_;
};

}  // namespace lumivar::testing
