// FakePhone: the phone's end of a network link for channel tests, on plain loopback sockets. It
// listens on 127.0.0.1, accepts the channel's connection, and writes and reads frames (or any
// bytes) with generous timeouts, so tests wait on conditions rather than on the clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/link/frame_reader.h"

namespace lumivar::testing {

class FakePhone {
  public:
    // port 0 picks a free one. receiveBuffer > 0 shrinks the socket's receive buffer, for a
    // phone that is meant to fill up.
    explicit FakePhone(uint16_t port = 0, int receiveBuffer = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (receiveBuffer > 0) {
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("FakePhone: cannot listen on port " + std::to_string(port));
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~FakePhone() {
        closeConnection();
        stopListening();
    }
    FakePhone(const FakePhone&) = delete;
    FakePhone& operator=(const FakePhone&) = delete;

    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits for the channel to connect.
    [[nodiscard]] bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!waitReadable(listener_, timeout)) {
            return false;
        }
        closeConnection();
        connection_ = ::accept(listener_, nullptr, nullptr);
        const int yes = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        reader_ = FrameReader{};
        frames_.clear();
        return connection_ >= 0;
    }

    // False once the channel's end is closed.
    bool send(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<size_t>(sent));
        }
        return true;
    }
    bool sendFrame(uint32_t type, const std::string& payload) {
        const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
        return send(header) &&
               send(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    }

    // The next frame the channel sent; empty on timeout, close or a bad header.
    [[nodiscard]] std::optional<Frame> readFrame(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (frames_.empty()) {
            if (!waitReadable(connection_, timeout)) {
                return std::nullopt;
            }
            uint8_t buffer[4096];
            const ssize_t count = ::recv(connection_, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return std::nullopt;
            }
            const auto refused =
                reader_.feed(std::span(buffer, static_cast<size_t>(count)),
                             [this](Frame&& frame) { frames_.push_back(std::move(frame)); });
            if (refused) {
                return std::nullopt;
            }
        }
        Frame frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }

    // True once the channel has closed its end (read gives end of file or an error).
    [[nodiscard]] bool waitClosedByChannel(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!waitReadable(connection_, std::chrono::milliseconds(100))) {
                continue;
            }
            uint8_t buffer[4096];
            if (::recv(connection_, buffer, sizeof buffer, 0) <= 0) {
                return true;
            }
        }
        return false;
    }

    void closeConnection() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }
    void stopListening() {
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

  private:
    static bool waitReadable(int fd, std::chrono::milliseconds timeout) {
        pollfd entry{fd, POLLIN, 0};
        return fd >= 0 && ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    FrameReader reader_;
    std::deque<Frame> frames_;
};

}  // namespace lumivar::testing
