// Tests: raw stream sockets for a test that plays one end of a connection by hand. A listener
// on 127.0.0.1 accepts with a deadline; a connected socket sends whole buffers, reads what has
// come and sees the peer close, each with a deadline, so a test waits on what happens rather
// than on the clock. Bytes only: what they mean is the test's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumivar::testing {

class LoopbackSocket {
  public:
    // None: isOpen() is false.
    LoopbackSocket() = default;
    // Takes over fd, a connected stream socket of any kind (one a library connected, a Unix
    // one included); it is closed with the object. -1 gives none.
    explicit LoopbackSocket(int fd) : fd_(fd) {}
    // A connection to 127.0.0.1:port with Nagle's delay off; none when it is refused or not
    // made within timeout.
    [[nodiscard]] static LoopbackSocket connect(uint16_t port, std::chrono::milliseconds timeout);

    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket();

    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }
    // Hands the descriptor to the caller, who closes it; this object is then none.
    [[nodiscard]] int release();
    void close();
    // Closes with a reset instead of the orderly end, as a peer whose connection is torn down
    // abruptly: the other end's reads and writes fail at once instead of meeting the end of the
    // data, and what this end still had queued to send is dropped.
    void reset();

    // Writes all of bytes within timeout: false when the peer has gone (raising no SIGPIPE),
    // the socket fails or the time runs out, in which case some of them may have gone. Nothing
    // to write is true.
    [[nodiscard]] bool sendAll(std::span<const uint8_t> bytes, std::chrono::milliseconds timeout);
    // What has come, waiting up to timeout for something: up to 64 KiB, empty when nothing came
    // in time (a timeout of zero or less only looks); nullopt once the peer has closed its end
    // or the connection has failed, and for none.
    [[nodiscard]] std::optional<std::vector<uint8_t>> receiveSome(
        std::chrono::milliseconds timeout);
    // Reads and drops what comes until the peer closes its end: true when it does so within
    // timeout; false for none.
    [[nodiscard]] bool waitUntilClosedByPeer(std::chrono::milliseconds timeout);

  private:
    int fd_ = -1;
};

class LoopbackListener {
  public:
    // Listens on 127.0.0.1:port, 0 for a free port the system picks; a port whose previous
    // listener has gone can be taken again at once, its old connections still closing.
    // receiveBufferBytes > 0 shrinks the receive buffer of every connection it accepts, for a
    // peer that is meant to fill up. Throws std::system_error when it cannot listen.
    explicit LoopbackListener(uint16_t port = 0, int receiveBufferBytes = 0);
    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&& other) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener();

    // The port it listens on; kept after close().
    [[nodiscard]] uint16_t port() const { return port_; }
    // The next connection, with Nagle's delay off; none when nobody connected within timeout
    // or the listener is closed.
    [[nodiscard]] LoopbackSocket accept(std::chrono::milliseconds timeout);
    // Connections to the port are refused from now on; those accepted stay.
    void close();

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace lumivar::testing
