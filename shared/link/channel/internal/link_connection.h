// LinkConnection: one framed byte stream to one phone, driven on the link's I/O thread. It reads
// frames, each body straight from the socket into the buffer it hands on; it writes frames from a
// queue with one write in flight; it ends itself, once, on a read or write error, a refused
// header (a protocol error) or too much unsent data.
#pragma once

#include <asio.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "shared/link/channel/frame_reader.h"

namespace lumivar {

// Why a connection ended.
struct ConnectionEnd {
    std::string reason;  // for the log
    // The peer sent what the framing refuses: a broken or hostile phone, not a lost connection.
    bool protocolError = false;
};

class LinkConnection : public std::enable_shared_from_this<LinkConnection> {
  public:
    // Network and usbmuxd streams alike; a generic socket writes without raising SIGPIPE.
    using Socket = asio::generic::stream_protocol::socket;

    struct Handlers {
        std::function<void(Frame&& frame)> onFrame;
        // Called once when the connection ends by itself.
        std::function<void(const ConnectionEnd& end)> onClosed;
    };

    LinkConnection(Socket socket, size_t maxUnsentBytes, Handlers handlers);

    // Starts reading. I/O thread only, as every call here.
    void start();
    // Queues one frame; ends the connection when the queued bytes pass the bound.
    void send(uint32_t type, std::string payload);
    // Ends the connection without calling onClosed.
    void close();

    [[nodiscard]] size_t unsentBytes() const { return unsent_; }

  private:
    struct Outgoing {
        std::array<uint8_t, kFrameHeaderSize> header;
        std::string payload;
    };

    void readMore();
    void onRead(const asio::error_code& error, size_t count);
    void writeNext();
    void onWritten(const asio::error_code& error);
    void fail(const ConnectionEnd& end);

    Socket socket_;
    size_t maxUnsent_;
    Handlers handlers_;
    FrameReader reader_;
    std::deque<Outgoing> outbox_;
    size_t unsent_ = 0;
    bool closed_ = false;
};

}  // namespace lumivar
