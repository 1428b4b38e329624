#include "platform/system/internal/x11_window_activation.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/system/internal/broken_pipe_guard.h"

namespace lumivar::platform {

namespace {

using Clock = std::chrono::steady_clock;

// More managed windows than any desktop has; a longer list is read only this far.
constexpr uint32_t maxClients = 1 << 14;
// Host names are at most 255 bytes (POSIX HOST_NAME_MAX on Linux is 64).
constexpr uint32_t maxHostNameWords = 64;
// The pager's source indication: window managers honour it without checking user time.
constexpr uint32_t sourcePager = 2;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// An X server busy with other new clients may reset a connection before its setup is sent; a
// dead or missing server fails each try at once. The tries stop at the deadline.
constexpr int connectTries = 3;
constexpr std::chrono::milliseconds retryPause{10};

Connection connect(int& screenNumber, Clock::time_point deadline) {
    for (int attempt = 1;; ++attempt) {
        Connection connection(xcb_connect(nullptr, &screenNumber));
        if (xcb_connection_has_error(connection.get()) == 0 || attempt == connectTries ||
            Clock::now() + retryPause >= deadline) {
            return connection;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

// Waits until the connection's socket has data, at most until deadline.
bool waitReadable(xcb_connection_t* c, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    return ready > 0 || (ready < 0 && errno == EINTR);
}

// The reply to one request, or null on an X error, a broken connection or the deadline: a server
// that stopped answering never holds the caller longer than the deadline.
template <class Reply>
XcbReply<Reply> awaitReply(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline) {
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, sequence, &reply, &error) != 0) {
            std::free(error);
            return XcbReply<Reply>(static_cast<Reply*>(reply));
        }
        if (!waitReadable(c, deadline)) {
            return nullptr;
        }
    }
}

xcb_atom_t existingAtom(xcb_connection_t* c, std::string_view name, Clock::time_point deadline) {
    const auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data());
    xcb_flush(c);
    const auto reply = awaitReply<xcb_intern_atom_reply_t>(c, cookie.sequence, deadline);
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    return reply->atom;
}

// A window list property of the root (_NET_CLIENT_LIST, _NET_CLIENT_LIST_STACKING); empty when
// it is absent or not a window list.
std::vector<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property,
                                     Clock::time_point deadline) {
    if (property == XCB_ATOM_NONE) {
        return {};
    }
    const auto cookie = xcb_get_property(c, 0, root, property, XCB_ATOM_WINDOW, 0, maxClients);
    xcb_flush(c);
    const auto reply = awaitReply<xcb_get_property_reply_t>(c, cookie.sequence, deadline);
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW) {
        return {};
    }
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<xcb_window_t>(windows, windows + count);
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

struct ClientRequests {
    xcb_window_t window;
    xcb_get_property_cookie_t pid;
    xcb_get_property_cookie_t machine;
};

// Whether the client is of pid on this host: its _NET_WM_PID is pid, and its
// WM_CLIENT_MACHINE, when it has one, names this host (process ids of other hosts mean nothing).
bool isOwnedBy(xcb_connection_t* c, const ClientRequests& requests, pid_t pid,
               const std::string& host, Clock::time_point deadline) {
    const auto pidReply = awaitReply<xcb_get_property_reply_t>(c, requests.pid.sequence, deadline);
    const auto machineReply =
        awaitReply<xcb_get_property_reply_t>(c, requests.machine.sequence, deadline);
    if (!pidReply || pidReply->format != 32 || xcb_get_property_value_length(pidReply.get()) < 4) {
        return false;
    }
    uint32_t windowPid = 0;
    std::memcpy(&windowPid, xcb_get_property_value(pidReply.get()), sizeof windowPid);
    if (windowPid != static_cast<uint32_t>(pid)) {
        return false;
    }
    if (!machineReply || machineReply->type == XCB_ATOM_NONE) {
        return true;
    }
    // STRING, UTF8_STRING or COMPOUND_TEXT: a host name has the same bytes in each. One longer
    // than any host name is not this host's.
    if (machineReply->format != 8 || machineReply->bytes_after != 0) {
        return false;
    }
    const std::string_view machine(
        static_cast<const char*>(xcb_get_property_value(machineReply.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(machineReply.get())));
    return machine == host;
}

// The managed windows of pid, in the order of the client list.
std::vector<xcb_window_t> windowsOf(xcb_connection_t* c, const std::vector<xcb_window_t>& clients,
                                    pid_t pid, Clock::time_point deadline) {
    if (clients.empty()) {
        return {};
    }
    const xcb_atom_t pidAtom = existingAtom(c, "_NET_WM_PID", deadline);
    if (pidAtom == XCB_ATOM_NONE) {
        return {};
    }
    std::vector<ClientRequests> requests;
    requests.reserve(clients.size());
    for (const xcb_window_t window : clients) {
        requests.push_back({window,
                            xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                            xcb_get_property(c, 0, window, XCB_ATOM_WM_CLIENT_MACHINE,
                                             XCB_GET_PROPERTY_TYPE_ANY, 0, maxHostNameWords)});
    }
    xcb_flush(c);
    const std::string host = hostName();
    std::vector<xcb_window_t> owned;
    for (const ClientRequests& request : requests) {
        if (isOwnedBy(c, request, pid, host, deadline)) {
            owned.push_back(request.window);
        }
    }
    return owned;
}

// The one of windows highest in the stacking order (bottom to top); the last of them, the most
// recently managed, when the window manager keeps no stacking list or lists none of them.
xcb_window_t topmost(const std::vector<xcb_window_t>& windows,
                     const std::vector<xcb_window_t>& stacking) {
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        if (std::find(windows.begin(), windows.end(), *it) != windows.end()) {
            return *it;
        }
    }
    return windows.back();
}

// Sends the _NET_ACTIVE_WINDOW request for window to the root, where the window manager listens,
// and waits until the server has handled it.
bool requestActivation(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                       Clock::time_point deadline) {
    const xcb_atom_t activeAtom = existingAtom(c, "_NET_ACTIVE_WINDOW", deadline);
    if (activeAtom == XCB_ATOM_NONE) {
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = activeAtom;
    event.data.data32[0] = sourcePager;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = XCB_NONE;  // the requestor has no active window of its own
    const auto sent = xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&event));
    // A request with a reply behind it: once that reply is in, the send has been handled.
    const auto sync = xcb_get_input_focus(c);
    xcb_flush(c);
    if (!awaitReply<xcb_get_input_focus_reply_t>(c, sync.sequence, deadline)) {
        return false;
    }
    void* none = nullptr;
    xcb_generic_error_t* error = nullptr;
    xcb_poll_for_reply(c, sent.sequence, &none, &error);
    const bool handled = error == nullptr;
    std::free(error);
    std::free(none);
    return handled;
}

}  // namespace

bool activateX11Window(pid_t pid, std::chrono::milliseconds timeout) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || pid <= 0) {
        return false;
    }
    // A server that went away makes the next write raise SIGPIPE; that must not end this process.
    const BrokenPipeGuard guard;
    const auto deadline = Clock::now() + timeout;
    int screenNumber = 0;
    const Connection connection = connect(screenNumber, deadline);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return false;
    }
    const xcb_window_t root = screens.data->root;
    const std::vector<xcb_window_t> clients =
        windowList(c, root, existingAtom(c, "_NET_CLIENT_LIST", deadline), deadline);
    const std::vector<xcb_window_t> owned = windowsOf(c, clients, pid, deadline);
    if (owned.empty()) {
        return false;
    }
    const std::vector<xcb_window_t> stacking =
        windowList(c, root, existingAtom(c, "_NET_CLIENT_LIST_STACKING", deadline), deadline);
    return requestActivation(c, root, topmost(owned, stacking), deadline);
}

}  // namespace lumivar::platform
