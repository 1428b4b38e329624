// Tests: the camera service as a desktop runs it, for tests that hold real consumers against it:
// the phone simulator on loopback, and lumivar-camera --serve loading the built bundle from a
// plug-in folder of the test's own, in a PipeWire session's environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"

namespace lumivar::testing {

// The simulator started with args; gives where it listens ("127.0.0.1:port"), none when it did
// not say so within timeout.
[[nodiscard]] std::optional<std::string> startPhoneSimulator(const std::string& binary,
                                                             const std::vector<std::string>& args,
                                                             std::optional<ChildProcess>& phone,
                                                             std::chrono::milliseconds timeout);

// lumivar-camera --serve (binary) with the bundle LumivarPlugin.plugin of builtPlugins copied into
// folder/Plug-Ins, the phone at endpoint only (no usbmuxd, no system log), the desktop entries of
// environment's XDG_DATA_HOME only, standard error joined to its output.
[[nodiscard]] ChildProcess startCameraService(const std::string& binary,
                                              const std::filesystem::path& builtPlugins,
                                              const std::filesystem::path& folder,
                                              std::vector<std::string> environment,
                                              const std::string& endpoint);

}  // namespace lumivar::testing
