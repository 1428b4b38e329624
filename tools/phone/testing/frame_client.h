// A small blocking client of the phone link for tests: connects over loopback TCP (or adopts a
// socket such as one libusbmuxd connected), sends framed messages and reads them back with a
// deadline, so a test waits on what arrives rather than on the clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/link/frame_header.h"
#include "shared/link/frame_reader.h"

namespace lumivar::phone::testing {

// Generous: the machine may be a busy two-core one running sanitizers.
inline constexpr std::chrono::milliseconds defaultWait{20000};

class FrameClient {
  public:
    explicit FrameClient(int fd) : fd_(fd) {}
    ~FrameClient() { close(); }
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    [[nodiscard]] bool isConnected() const { return fd_ >= 0; }

    bool sendRaw(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<size_t>(sent));
        }
        return true;
    }

    bool send(uint32_t type, std::string_view payload) {
        const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
        std::vector<uint8_t> frame(header.begin(), header.end());
        frame.insert(frame.end(), payload.begin(), payload.end());
        return sendRaw(frame);
    }

    // The next message; none when the deadline passed or the peer closed (see peerClosed()).
    std::optional<Frame> receive(std::chrono::milliseconds wait = defaultWait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (ready_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || peerClosed_ || fd_ < 0) {
                return std::nullopt;
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            uint8_t chunk[65536];
            const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
            if (count <= 0) {
                peerClosed_ = true;
                return std::nullopt;
            }
            if (reader_.feed({chunk, static_cast<size_t>(count)},
                             [this](Frame&& frame) { ready_.push_back(std::move(frame)); })) {
                return std::nullopt;
            }
        }
        Frame next = std::move(ready_.front());
        ready_.pop_front();
        return next;
    }

    // The next message of this type, skipping others (video, mostly) on the way.
    std::optional<Frame> receiveType(uint32_t type, std::chrono::milliseconds wait = defaultWait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            auto message = receive(left);
            if (!message || message->type == type) {
                return message;
            }
        }
    }

    // True when the peer ends the connection before the deadline; messages are skipped.
    bool waitForClose(std::chrono::milliseconds wait = defaultWait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())) &&
                peerClosed_) {
                return true;
            }
        }
        return peerClosed_;
    }

    [[nodiscard]] bool peerClosed() const { return peerClosed_; }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
    FrameReader reader_;
    std::deque<Frame> ready_;
    bool peerClosed_ = false;
};

// A connected socket to 127.0.0.1:port, or -1.
inline int connectLoopbackSocket(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::string payloadText(const Frame& message) {
    return {message.payload.begin(), message.payload.end()};
}

}  // namespace lumivar::phone::testing
