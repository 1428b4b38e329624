#include "platform/testing/loopback_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace lumivar::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReceiveChunk = 65536;

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Small writes (a header, then its body) go out at once instead of waiting for an
// acknowledgement that the peer delays.
void sendWithoutDelay(int fd) {
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// Whether fd is ready for events before deadline; an error or hang-up on it counts as ready,
// for the call that follows to report.
bool waitUntilReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that the wait never ends before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool isTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

[[noreturn]] void failListening(int& fd, uint16_t port) {
    const int error = errno;
    closeDescriptor(fd);
    throw std::system_error(error, std::system_category(),
                            "cannot listen on 127.0.0.1:" + std::to_string(port));
}

}  // namespace

LoopbackSocket LoopbackSocket::connect(uint16_t port, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.isOpen()) {
        return socket;
    }
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (error == EINPROGRESS && waitUntilReady(socket.fd_, POLLOUT, deadline)) {
            socklen_t size = sizeof error;
            ::getsockopt(socket.fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        }
        if (error != 0) {
            return LoopbackSocket();
        }
    }
    // Back to the usual blocking mode for whoever takes the descriptor; the calls here never
    // block on it either way.
    ::fcntl(socket.fd_, F_SETFL, ::fcntl(socket.fd_, F_GETFL) & ~O_NONBLOCK);
    sendWithoutDelay(socket.fd_);
    return socket;
}

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        closeDescriptor(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackSocket::~LoopbackSocket() {
    closeDescriptor(fd_);
}

int LoopbackSocket::release() {
    return std::exchange(fd_, -1);
}

void LoopbackSocket::close() {
    closeDescriptor(fd_);
}

void LoopbackSocket::reset() {
    if (fd_ >= 0) {
        // A zero linger time makes close send a reset and drop what is queued.
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    closeDescriptor(fd_);
}

bool LoopbackSocket::sendAll(std::span<const uint8_t> bytes, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<size_t>(sent));
            continue;
        }
        if (sent == 0 || !isTransient(errno)) {
            return false;
        }
        if (errno != EINTR && !waitUntilReady(fd_, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<uint8_t>> LoopbackSocket::receiveSome(std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        return std::nullopt;
    }
    if (!waitUntilReady(fd_, POLLIN, Clock::now() + timeout)) {
        return std::vector<uint8_t>();
    }
    std::vector<uint8_t> chunk(kReceiveChunk);
    const ssize_t count = ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (count < 0 && isTransient(errno)) {
        return std::vector<uint8_t>();
    }
    if (count <= 0) {
        return std::nullopt;
    }
    chunk.resize(static_cast<size_t>(count));
    return chunk;
}

bool LoopbackSocket::waitUntilClosedByPeer(std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!receiveSome(left)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

LoopbackListener::LoopbackListener(uint16_t port, int receiveBufferBytes) {
    // Non-blocking, so that a connection that goes between poll and accept cannot hold accept.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        failListening(fd_, port);
    }
    // A test that listens on a port again must not wait for the old connections' TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Set before listen, so that accepted connections inherit it and announce a small window.
    if (receiveBufferBytes > 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                                               sizeof receiveBufferBytes) != 0) {
        failListening(fd_, port);
    }
    sockaddr_in address = loopbackAddress(port);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, SOMAXCONN) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        failListening(fd_, port);
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
    if (this != &other) {
        closeDescriptor(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

LoopbackListener::~LoopbackListener() {
    closeDescriptor(fd_);
}

LoopbackSocket LoopbackListener::accept(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (fd_ >= 0 && waitUntilReady(fd_, POLLIN, deadline)) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            sendWithoutDelay(connection);
            return LoopbackSocket(connection);
        }
        // A connection that was reset while it waited is gone; the next may still come.
        if (!isTransient(errno) && errno != ECONNABORTED) {
            break;
        }
    }
    return LoopbackSocket();
}

void LoopbackListener::close() {
    closeDescriptor(fd_);
}

}  // namespace lumivar::testing
