// A small blocking client of the phone link for tests: connects over loopback TCP (or adopts a
// socket such as one libusbmuxd connected), sends framed messages and reads them back with a
// deadline, so a test waits on what arrives rather than on the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/loopback_socket.h"
#include "shared/link/channel/frame_header.h"
#include "shared/link/channel/frame_reader.h"

namespace lumivar::phone::testing {

// Generous: the machine may be a busy two-core one running sanitizers.
inline constexpr std::chrono::milliseconds defaultWait{20000};

class FrameClient {
  public:
    // Takes over fd, a connected socket (-1 for none); it is closed with the client.
    explicit FrameClient(int fd) : socket_(fd) {}
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    [[nodiscard]] bool isConnected() const { return socket_.isOpen(); }

    // False when not all of bytes could be sent within the default wait.
    bool sendRaw(std::span<const uint8_t> bytes) { return socket_.sendAll(bytes, defaultWait); }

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
            if (left.count() <= 0 || peerClosed_ || !socket_.isOpen()) {
                return std::nullopt;
            }
            const auto chunk = socket_.receiveSome(left);
            if (!chunk) {
                peerClosed_ = true;
                return std::nullopt;
            }
            if (reader_.feed(*chunk,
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

    void close() { socket_.close(); }

  private:
    lumivar::testing::LoopbackSocket socket_;
    FrameReader reader_;
    std::deque<Frame> ready_;
    bool peerClosed_ = false;
};

// A connected socket to 127.0.0.1:port, or -1.
inline int connectLoopbackSocket(uint16_t port) {
    return lumivar::testing::LoopbackSocket::connect(port, defaultWait).release();
}

inline std::string payloadText(const Frame& message) {
    return {message.payload.begin(), message.payload.end()};
}

}  // namespace lumivar::phone::testing
