/*
 * Runs a private D-Bus daemon, PipeWire and WirePlumber in a temporary folder, apart from the
 * user's own session. The constructor prepares the folders and environment and starts the bus,
 * which lasts as long as the object. start() and stop() bring the other two up and down on that
 * same bus, so a test can restart them under its clients. Programs launched with the shared
 * environment_ reach this session's sockets.
 */
#include "tools/camera/testing/pipewire_session.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/testing/wait_until.h"

namespace lumivar::testing {
namespace {

// A loaded machine under sanitizer builds is slow to start the stack.
constexpr std::chrono::seconds kReady{30};

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::string folders = path;
    size_t start = 0;
    // Walks the entries between colons. For "/a:/b" the first end is 2, giving "/a"; then start is
    // 3 and end is capped at the length 5, giving "/b"; start becomes 6 and the loop ends.
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate =
            std::filesystem::path(folders.substr(start, end - start)) / program;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> PipeWireSession::missingProgram() {
    for (const char* program :
         {"dbus-daemon", "pipewire", "wireplumber", "pw-dump", "gst-launch-1.0"}) {
        if (!onPath(program)) {
            return program;
        }
    }
    return std::nullopt;
}

PipeWireSession::PipeWireSession() : folder_("lumivar-pipewire"), runtime_(folder_ / "runtime") {
    // Each base folder gets a place of its own, so that settings and state in the user's home
    // neither affect the session nor are changed by it.
    for (const char* name : {"runtime", "config", "state", "data", "cache", "home"}) {
        std::filesystem::create_directories(folder_ / name);
    }
    // The XDG rules require a runtime folder that its owner alone can access.
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // The daemon reads this file as it starts, so it must be written first.
    writeBusConfiguration();
    const std::string bus = "unix:path=" + (folder_ / "bus").string();
    environment_ = {
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "PIPEWIRE_RUNTIME_DIR=" + runtime_.string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
        "XDG_STATE_HOME=" + (folder_ / "state").string(),
        "XDG_DATA_HOME=" + (folder_ / "data").string(),
        "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
        "HOME=" + (folder_ / "home").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus,
    };
    bus_.emplace("dbus-daemon",
                 std::vector<std::string>{"--nofork", "--print-address",
                                          "--config-file=" + (folder_ / "bus.conf").string()},
                 environment_);
    // The daemon prints its address once it has set up its socket, so the first line doubles as
    // the sign that clients can connect.
    if (!bus_->started() || !bus_->readLine(kReady)) {
        throw std::runtime_error("the session's D-Bus daemon did not start");
    }
}

PipeWireSession::~PipeWireSession() {
    // The bus goes last, since the programs stopped here may still be using it.
    stop();
    if (bus_) {
        bus_->terminate();
    }
}

void PipeWireSession::writeBusConfiguration() const {
    // No service folders: nothing is started on the bus behind the test's back.
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << (folder_ / "bus").string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

bool PipeWireSession::start() {
    // Makes start() work as a restart too: a running pair is ended first, while the bus stays up.
    stop();
    // A PipeWire that was killed leaves its socket behind.
    std::error_code ignored;
    // The wait below takes the socket file as proof of a listening daemon; a stale one would
    // satisfy it at once.
    std::filesystem::remove(runtime_ / "pipewire-0", ignored);
    pipewire_.emplace("pipewire", std::vector<std::string>{}, environment_);
    const bool listening =
        pipewire_->started() &&
        waitUntil([&] { return std::filesystem::exists(runtime_ / "pipewire-0"); }, kReady);
    if (!listening) {
        // The process stays in pipewire_, where the next stop() or the destructor ends it.
        return false;
    }
    // Its notes on missing libcamera are the same in every run: warnings and errors only.
    auto quiet = environment_;
    quiet.push_back("WIREPLUMBER_DEBUG=1");
    wireplumber_.emplace("wireplumber", std::vector<std::string>{}, quiet);
    // A started process is not yet a working session manager. It counts as ready once pw-dump,
    // asked about every 100 ms, lists it by name among PipeWire's objects.
    return wireplumber_->started() &&
           waitUntil(
               [&] {
                   const auto clients = run({"pw-dump", "-N"}, std::chrono::seconds(10));
                   return clients && clients->find("\"WirePlumber\"") != std::string::npos;
               },
               kReady, std::chrono::milliseconds(100));
}

// WirePlumber is PipeWire's client and goes first, so it does not see its server vanish. Resetting
// both makes a second call do nothing.
void PipeWireSession::stop() {
    if (wireplumber_) {
        wireplumber_->terminate();
        wireplumber_.reset();
    }
    if (pipewire_) {
        pipewire_->terminate();
        pipewire_.reset();
    }
}

void PipeWireSession::kill() {
    if (pipewire_) {
        // SIGKILL cannot be caught, so PipeWire gets no chance to clean up or say goodbye to its
        // clients, as in a crash.
        pipewire_->signal(SIGKILL);
        pipewire_->wait(kReady);
        pipewire_.reset();
    }
    // With pipewire_ already empty, this ends WirePlumber alone.
    stop();
}

void PipeWireSession::useInThisProcess() const {
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
}

std::optional<std::string> PipeWireSession::run(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds timeout) const {
    auto child = ChildProcess::spawn(argv, environment_);
    if (!child) {
        return std::nullopt;
    }
    std::string output = child->readBytes(timeout);
    // An exit status other than 0 and no exit within 100 ms both compare unequal to 0, so a failed
    // and a hanging program alike give nullopt, and their output is discarded.
    if (child->wait(std::chrono::milliseconds(100)) != 0) {
        child->terminate(std::chrono::milliseconds(500));
        return std::nullopt;
    }
    return output;
}

}  // namespace lumivar::testing
