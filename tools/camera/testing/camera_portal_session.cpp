#include "tools/camera/testing/camera_portal_session.h"

#include <filesystem>

#include "platform/testing/wait_until.h"

namespace lumivar::testing {
namespace {

using namespace std::chrono_literals;

// A loaded machine under sanitizer builds is slow to start the stack.
constexpr auto kReady = 30s;

const char* const kPermissionStore = "/usr/libexec/xdg-permission-store";
const char* const kGtkBackend = "/usr/libexec/xdg-desktop-portal-gtk";
const char* const kPortal = "/usr/libexec/xdg-desktop-portal";

std::vector<std::string> with(std::vector<std::string> environment,
                              const std::vector<std::string>& more) {
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

}  // namespace

std::optional<std::string> CameraPortalSession::missingProgram() {
    for (const char* program : {kPermissionStore, kGtkBackend, kPortal, "/usr/bin/gdbus"}) {
        if (!std::filesystem::exists(program)) {
            return program;
        }
    }
    return std::nullopt;
}

CameraPortalSession::~CameraPortalSession() {
    while (!pieces_.empty()) {
        pieces_.back().terminate();
        pieces_.pop_back();
    }
}

bool CameraPortalSession::busCall(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--timeout", "5"};
    argv.insert(argv.end(), args.begin(), args.end());
    return session_.run(argv, 10s).has_value();
}

Expected<void> CameraPortalSession::start() {
    // The store first, with the answer the backend would otherwise ask the user for: the
    // camera allowed for applications without an app id (everything unsandboxed).
    pieces_.emplace_back(kPermissionStore, std::vector<std::string>{"--replace"},
                         session_.environment());
    const bool allowed = waitUntil(
        [&] {
            return busCall({"--dest", "org.freedesktop.impl.portal.PermissionStore",
                            "--object-path", "/org/freedesktop/impl/portal/PermissionStore",
                            "--method", "org.freedesktop.impl.portal.PermissionStore.SetPermission",
                            "devices", "true", "camera", "", "['yes']"});
        },
        kReady, 200ms);
    if (!allowed) {
        return Unexpected("the permission store did not take the camera permission");
    }
    pieces_.emplace_back(kGtkBackend, std::vector<std::string>{}, session_.environment());
    const bool backend = waitUntil(
        [&] {
            return busCall({"--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method",
                            "org.freedesktop.DBus.GetNameOwner",
                            "org.freedesktop.impl.portal.desktop.gtk"});
        },
        kReady, 200ms);
    if (!backend) {
        return Unexpected("the GTK portal backend did not come up (it needs a display)");
    }
    // Which backends the portal uses follows the desktop's name; none names no desktop's own.
    pieces_.emplace_back(kPortal, std::vector<std::string>{"--replace"},
                         with(session_.environment(), {"XDG_CURRENT_DESKTOP=none"}));
    const bool camera = waitUntil(
        [&] {
            return busCall({"--dest", "org.freedesktop.portal.Desktop", "--object-path",
                            "/org/freedesktop/portal/desktop", "--method",
                            "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.Camera",
                            "version"});
        },
        kReady, 200ms);
    if (!camera) {
        return Unexpected("the portal came up without its Camera interface");
    }
    return {};
}

}  // namespace lumivar::testing
