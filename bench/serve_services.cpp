/*
 * Brings up a private session bus, PipeWire and WirePlumber in a temporary folder and points this
 * process's environment at them. start prepares the folder and the environment, then launches the
 * services one after another, waiting for the sockets of the first two. The object owns the
 * processes, so dropping it, also after a failed start, terminates what was launched.
 */
#include "bench/serve_services.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace lumivar::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Listens in the folder and activates nothing: no service directory, so no desktop service
// starts behind the benchmark's back.
std::string busConfig(const fs::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path=" +
           socket.string() +
           "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
}

bool waitForPath(const fs::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The path is checked before the clock, so one that already exists succeeds even with a zero
    // timeout.
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Their warnings about desktop services the private bus lacks would fill the benchmark's output:
// each writes to a log of its own in the folder.
std::unique_ptr<testing::ChildProcess> logged(const std::string& program, const fs::path& root) {
    // sh takes program as $0 and the log path as $1, so neither needs quoting: pipewire appends
    // its errors to pipewire.log. exec replaces the shell with the service, so terminate reaches
    // the service and not a shell around it.
    return std::make_unique<testing::ChildProcess>(
        "sh", std::vector<std::string>{"-c", "exec \"$0\" 2>>\"$1\"", program,
                                       (root / (program + ".log")).string()});
}

}  // namespace

ServeServices::ServeServices() : folder_("lumivar-bench-serve") {}

ServeServices::~ServeServices() {
    for (auto* service : {&sessionManager_, &pipewire_, &bus_}) {
        // A pointer is still null when start failed before that service.
        if (*service) {
            (*service)->terminate();
        }
    }
}

Expected<std::unique_ptr<ServeServices>> ServeServices::start() {
    std::unique_ptr<ServeServices> services(new ServeServices());
    const fs::path& root = services->folder();
    ::chmod(root.c_str(), 0700);
    for (const char* name : {"config", "state", "data", "cache", "home"}) {
        fs::create_directories(root / name);
    }
    // The variables below are set before the first launch because children inherit the environment
    // as it is then. PIPEWIRE_REMOTE is removed since it would override the default socket in the
    // runtime folder.
    const fs::path socket = root / "bus";
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the daemon reads it.
    std::ofstream(root / "bus.conf") << busConfig(socket);

    services->bus_ = std::make_unique<testing::ChildProcess>(
        "dbus-daemon",
        std::vector<std::string>{"--nofork", "--config-file=" + (root / "bus.conf").string()});
    if (!services->bus_->started() || !waitForPath(socket, 10s)) {
        return Unexpected("cannot start dbus-daemon");
    }
    services->pipewire_ = logged("pipewire", root);
    if (!services->pipewire_->started() || !waitForPath(root / "pipewire-0", 10s)) {
        return Unexpected("cannot start pipewire");
    }
    services->sessionManager_ = logged("wireplumber", root);
    if (!services->sessionManager_->started()) {
        return Unexpected("cannot start wireplumber");
    }
    return services;
}

}  // namespace lumivar::bench
