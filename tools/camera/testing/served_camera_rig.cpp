/*
 * Starts the two processes of a camera test: the phone simulator, whose first line tells where it
 * listens, and the camera service, which gets that address as its endpoint and a private copy of
 * the plug-in. The simulator therefore has to be up first.
 */
#include "tools/camera/testing/served_camera_rig.h"

namespace lumivar::testing {

namespace fs = std::filesystem;

std::optional<std::string> startPhoneSimulator(const std::string& binary,
                                               const std::vector<std::string>& args,
                                               std::optional<ChildProcess>& phone,
                                               std::chrono::milliseconds timeout) {
    // The process lands in the caller's phone before its line is read, so the caller holds it even
    // when none is returned.
    phone.emplace(binary, args);
    const auto line = phone->readLine(timeout);
    const std::string prefix = "listening ";
    if (!line || !line->starts_with(prefix)) {
        return std::nullopt;
    }
    return line->substr(prefix.size());
}

ChildProcess startCameraService(const std::string& binary, const fs::path& builtPlugins,
                                const fs::path& folder, std::vector<std::string> environment,
                                const std::string& endpoint) {
    const fs::path plugins = folder / "Plug-Ins";
    fs::create_directories(plugins);
    // No overwrite option is given, so copying onto an earlier copy throws: each service needs a
    // fresh folder.
    fs::copy(builtPlugins / "LumivarPlugin.plugin", plugins / "LumivarPlugin.plugin",
             fs::copy_options::recursive);
    // The "no-" paths lie inside the test's folder and are not created here, which keeps the
    // machine's own sockets and data out.
    environment.insert(
        environment.end(),
        {"LUMIVAR_PEERS=" + endpoint,
         "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder / "no-daemon.sock").string(),
         "LUMIVAR_PLUGIN_PATH=", "LUMIVAR_SYSTEM_LOG_SOCKET=" + (folder / "no-system-log").string(),
         // Desktop entries only from the session's own data folder: what the
         // service names its consumers does not hang on what this machine has
         // installed.
         "XDG_DATA_DIRS=" + (folder / "no-system-data").string()});
    return ChildProcess(binary, {"--serve", "--plugins", plugins.string()}, environment, true);
}

}  // namespace lumivar::testing
