// One connection from the computer to the simulated phone, over TCP or a usbmuxd-forwarded
// socket: reads framed messages and writes them, one write in flight, from a bounded queue.
// Video frames are dropped when the computer reads too slowly; JSON messages never are (a
// connection that lets them pile up beyond a generous bound is cut off instead). Used on the
// network thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/generic/stream_protocol.hpp>

#include "shared/link/channel/frame_header.h"
#include "shared/link/channel/frame_reader.h"

namespace lumivar::phone {

struct ConnectionLimits {
    // Video frames queued but not yet written, the one being written included.
    size_t maxQueuedVideoFrames = 4;
    // JSON bytes waiting to be written before the connection counts as stuck.
    size_t maxQueuedJSONBytes = 8u << 20;
};

class PhoneConnection : public std::enable_shared_from_this<PhoneConnection> {
  public:
    using Socket = asio::generic::stream_protocol::socket;
    using MessageHandler = std::function<void(Frame)>;
    // Called once, when the connection has ended for any reason but close().
    using CloseHandler = std::function<void(const std::string& reason)>;

    PhoneConnection(uint64_t id, Socket socket, ConnectionLimits limits = {});

    void start(MessageHandler onMessage, CloseHandler onClose);
    void sendJSON(uint32_t type, std::string text);
    // False when the frame was dropped because the queue is full.
    [[nodiscard]] bool sendVideo(uint32_t type, std::shared_ptr<const std::vector<uint8_t>> bytes);
    // Ends the connection without calling the close handler.
    void close();

    [[nodiscard]] uint64_t id() const { return id_; }
    [[nodiscard]] bool isOpen() const { return open_; }

  private:
    struct Outgoing {
        std::array<uint8_t, kFrameHeaderSize> header;
        std::string text;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
    };

    void readMore();
    void writeNext();
    void fail(const std::string& reason);
    void enqueue(Outgoing message);

    const uint64_t id_;
    Socket socket_;
    const ConnectionLimits limits_;
    MessageHandler onMessage_;
    CloseHandler onClose_;
    FrameReader reader_;
    std::array<uint8_t, 64 * 1024> readBuffer_{};
    std::deque<Outgoing> queue_;
    size_t queuedVideo_ = 0;
    size_t queuedJSONBytes_ = 0;
    bool writing_ = false;
    bool open_ = true;
};

}  // namespace lumivar::phone
