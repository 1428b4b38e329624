#include "tools/camera/testing/pipewire_session.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/testing/wait_until.h"

namespace lumivar::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A loaded machine running sanitizer builds in parallel is slow to start daemons.
constexpr auto kStartTimeout = 30s;

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// No service folders: nothing is activated behind the test's back.
std::string busConfig(const fs::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

}  // namespace

std::vector<std::string> PipeWireSession::missingPrograms() {
    static const std::pair<const char*, const char*> programs[] = {
        {"dbus-daemon", "dbus-daemon"},
        {"pipewire", "pipewire-bin"},
        {"wireplumber", "wireplumber"},
        {"pw-cli", "pipewire-bin"},
        {"pw-dump", "pipewire-bin"},
        {"gst-launch-1.0", "gstreamer1.0-tools"},
        {"gst-inspect-1.0", "gstreamer1.0-tools"},
    };
    std::vector<std::string> missing;
    for (const auto& [program, package] : programs) {
        if (!onPath(program)) {
            missing.push_back(std::string(program) + " (" + package + ")");
        }
    }
    if (missing.empty()) {
        ChildProcess inspect("gst-inspect-1.0", {"pipewiresrc"});
        inspect.readAll(kStartTimeout);
        if (inspect.wait(kStartTimeout) != std::optional<int>(0)) {
            missing.push_back("GStreamer's pipewiresrc (gstreamer1.0-pipewire)");
        }
    }
    return missing;
}

PipeWireSession::PipeWireSession(fs::path folder) : folder_(std::move(folder)) {
    for (const char* sub : {"home", "config", "state", "data", "cache"}) {
        fs::create_directories(folder_ / sub);
    }
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
}

PipeWireSession::~PipeWireSession() {
    stopDaemons();
    if (bus_) {
        bus_->terminate();
    }
}

std::unique_ptr<PipeWireSession> PipeWireSession::start(const fs::path& folder,
                                                        std::string& error) {
    std::unique_ptr<PipeWireSession> session(new PipeWireSession(folder));
    if (!session->startBus(error) || !session->startDaemons(error)) {
        return nullptr;
    }
    return session;
}

bool PipeWireSession::startBus(std::string& error) {
    const fs::path config = folder_ / "bus.conf";
    std::ofstream(config) << busConfig(folder_ / "bus");
    bus_ = std::make_unique<ChildProcess>(
        "sh", std::vector<std::string>{"-c",
                                       "exec dbus-daemon --config-file=\"$0\" --nofork "
                                       "--nopidfile --print-address=1 2>>\"$1\"",
                                       config.string(), (folder_ / "dbus.log").string()});
    const auto address = bus_->readLine(kStartTimeout);
    if (!address || address->empty()) {
        error = "the D-Bus session bus did not start: " + log("dbus");
        return false;
    }
    // libpipewire looks at PIPEWIRE_RUNTIME_DIR before XDG_RUNTIME_DIR, and a PIPEWIRE_REMOTE of
    // the caller's would name another daemon: both are set.
    environment_ = {"PIPEWIRE_RUNTIME_DIR=" + folder_.string(),
                    "PIPEWIRE_REMOTE=pipewire-0",
                    "XDG_RUNTIME_DIR=" + folder_.string(),
                    "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                    "XDG_STATE_HOME=" + (folder_ / "state").string(),
                    "XDG_DATA_HOME=" + (folder_ / "data").string(),
                    "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
                    "HOME=" + (folder_ / "home").string(),
                    "DBUS_SESSION_BUS_ADDRESS=" + *address};
    return true;
}

std::unique_ptr<ChildProcess> PipeWireSession::startLogged(const std::string& program) {
    // Their output goes to a file: a pipe nobody reads would fill and stop them.
    return std::make_unique<ChildProcess>(
        "sh",
        std::vector<std::string>{"-c", "exec \"$0\" >>\"$1\" 2>&1", program,
                                 (folder_ / (program + ".log")).string()},
        environment_);
}

bool PipeWireSession::startDaemons(std::string& error) {
    pipewire_ = startLogged("pipewire");
    if (!waitUntil([&] { return fs::exists(folder_ / "pipewire-0"); }, kStartTimeout, 20ms)) {
        error = "pipewire did not start: " + log("pipewire");
        return false;
    }
    wireplumber_ = startLogged("wireplumber");
    if (!waitUntil([&] { return sessionManagerJoined(); }, kStartTimeout, 50ms)) {
        error = "wireplumber did not start: " + log("wireplumber");
        return false;
    }
    return true;
}

void PipeWireSession::stopDaemons() {
    if (wireplumber_) {
        wireplumber_->terminate();
        wireplumber_.reset();
    }
    if (pipewire_) {
        pipewire_->terminate();
        pipewire_.reset();
    }
}

bool PipeWireSession::sessionManagerJoined() const {
    ChildProcess clients("pw-cli", {"ls", "Client"}, environment_);
    return clients.readAll(5s).find("application.name = \"WirePlumber") != std::string::npos;
}

std::string PipeWireSession::log(const std::string& program) const {
    std::ifstream file(folder_ / (program + ".log"));
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace lumivar::testing
