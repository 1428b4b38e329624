/*
 * Frames messages over a Unix stream socket pair with a NUL after each. Sending and receiving both
 * alternate a poll against one fixed deadline with a non-blocking transfer, so partial transfers
 * never extend the caller's timeout. Bytes read beyond one message stay in pending_ for the next
 * receive.
 */
#include "platform/testing/devtools_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumivar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for events on fd until deadline; false at the deadline or on an error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry = {fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // A hang-up or error on fd also counts as ready; the send or recv that follows reports it.
        // An interrupted poll loops with the time left recomputed.
        if (ready > 0) {
            return true;
        }
    }
}

}  // namespace

DevToolsPipe::DevToolsPipe() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::system_category(), "no socket pair");
    }
    ours_ = ends[0];
    browser_ = ends[1];
}

DevToolsPipe::~DevToolsPipe() {
    closeBrowserEnd();
    if (ours_ >= 0) {
        ::close(ours_);
    }
}

void DevToolsPipe::closeBrowserEnd() {
    if (browser_ >= 0) {
        ::close(browser_);
        // The destructor calls this again, so -1 keeps a reused descriptor number from being
        // closed.
        browser_ = -1;
    }
}

bool DevToolsPipe::send(std::string_view message, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string framed(message);
    framed.push_back('\0');
    size_t sent = 0;
    while (sent < framed.size()) {
        if (!waitFor(ours_, POLLOUT, deadline)) {
            return false;
        }
        // POLLOUT promises room for some bytes, not the whole rest; a blocking send could outlast
        // the deadline.
        const ssize_t n =
            ::send(ours_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> DevToolsPipe::receive(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Looked up before any wait, so a buffered message is returned even with a zero timeout.
        // With "one\0two\0" pending, end is 3 and erasing 4 bytes leaves "two\0".
        if (const size_t end = pending_.find('\0'); end != std::string::npos) {
            std::string message = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return message;
        }
        if (!waitFor(ours_, POLLIN, deadline)) {
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t n = ::recv(ours_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        // Zero means the peer closed; an unterminated tail stays in pending_ and is not returned.
        if (n <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace lumivar::testing
