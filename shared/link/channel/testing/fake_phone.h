// FakePhone: the phone's end of a network link for channel tests, on loopback sockets. It
// listens on 127.0.0.1, accepts the channel's connection, and writes and reads frames (or any
// bytes) with generous timeouts, so tests wait on conditions rather than on the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/testing/loopback_socket.h"
#include "shared/link/channel/frame_reader.h"

namespace lumivar::testing {

class FakePhone {
  public:
    // port 0 picks a free one. receiveBuffer > 0 shrinks the socket's receive buffer, for a
    // phone that is meant to fill up. Throws std::system_error when it cannot listen.
    explicit FakePhone(uint16_t port = 0, int receiveBuffer = 0) : listener_(port, receiveBuffer) {}

    [[nodiscard]] uint16_t port() const { return listener_.port(); }
    [[nodiscard]] std::string endpoint() const { return "127.0.0.1:" + std::to_string(port()); }

    // Waits for the channel to connect; on a timeout the connection there was stays.
    [[nodiscard]] bool accept(std::chrono::milliseconds timeout = kPatience) {
        LoopbackSocket connection = listener_.accept(timeout);
        if (!connection.isOpen()) {
            return false;
        }
        connection_ = std::move(connection);
        reader_ = FrameReader{};
        frames_.clear();
        return true;
    }

    // False once the channel's end is closed, or when it has not taken the bytes in time.
    bool send(std::span<const uint8_t> bytes) { return connection_.sendAll(bytes, kPatience); }
    bool sendFrame(uint32_t type, const std::string& payload) {
        const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
        return send(header) &&
               send(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    }

    // The next frame the channel sent; empty on timeout, close or a bad header.
    [[nodiscard]] std::optional<Frame> readFrame(std::chrono::milliseconds timeout = kPatience) {
        while (frames_.empty()) {
            const std::optional<std::vector<uint8_t>> bytes = connection_.receiveSome(timeout);
            if (!bytes || bytes->empty()) {
                return std::nullopt;
            }
            const auto refused = reader_.feed(
                *bytes, [this](Frame&& frame) { frames_.push_back(std::move(frame)); });
            if (refused) {
                return std::nullopt;
            }
        }
        Frame frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }

    // True once the channel has closed its end (read gives end of file or an error).
    [[nodiscard]] bool waitClosedByChannel(std::chrono::milliseconds timeout = kPatience) {
        return connection_.waitUntilClosedByPeer(timeout);
    }

    void closeConnection() { connection_.close(); }
    // Ends the connection with a reset, as when the phone's app is killed.
    void resetConnection() { connection_.reset(); }
    // Connections to the phone's port are refused from now on.
    void stopListening() { listener_.close(); }

  private:
    static constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(10);

    // Declared first so that it goes last: the connection closes before the port does.
    LoopbackListener listener_;
    LoopbackSocket connection_;
    FrameReader reader_;
    std::deque<Frame> frames_;
};

}  // namespace lumivar::testing
