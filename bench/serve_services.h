// The camera-service benchmark's private desktop services: a D-Bus session bus, PipeWire and
// WirePlumber, started in that order in a temporary runtime folder (the session manager needs the
// bus, and PipeWire must come after the bus), pointed at by this process's environment so that
// its children and its own PipeWire consumers find them, and stopped by their process ids.
#pragma once

#include <memory>
#include <string>

#include "platform/system/expected.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar::bench {

class ServeServices {
  public:
    // Why not when a service cannot be started.
    [[nodiscard]] static Expected<std::unique_ptr<ServeServices>> start();
    // Stops WirePlumber, PipeWire and the bus, last started first.
    ~ServeServices();
    ServeServices(const ServeServices&) = delete;
    ServeServices& operator=(const ServeServices&) = delete;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    ServeServices();

    testing::TemporaryFolder folder_;
    std::unique_ptr<testing::ChildProcess> bus_;
    std::unique_ptr<testing::ChildProcess> pipewire_;
    std::unique_ptr<testing::ChildProcess> sessionManager_;
};

}  // namespace lumivar::bench
