// ConnectionTable: the connections to phones, whichever transport made them, by device id. It is
// the one place where a connection starts and ends: it reports both to the delivery, logs them,
// and tells the transport that made the connection. A connection proves healthy once it has
// lasted kHealthyAfter; a valid frame is not enough, since a broken phone may send one and then
// fail at once. A failure of one that never proved healthy is logged
// once while it repeats (again when its reason changes, or once the phone has had a healthy
// connection). I/O thread only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shared/link/channel/frame_reader.h"
#include "shared/link/channel/internal/link_connection.h"

namespace lumivar {

inline constexpr std::chrono::seconds kHealthyAfter{3};

class ConnectionTable {
  public:
    // Where connections and frames are reported (the delivery).
    struct Events {
        std::function<void(const std::string& deviceId, bool connected)> onConnection;
        std::function<void(const std::string& deviceId, Frame&& frame)> onFrame;
    };
    // What the transport that made a connection is told about it.
    struct Observer {
        // Once, when it proves healthy.
        std::function<void()> onHealthy;
        // Once, when it has ended (by itself or by close) and its end has been reported.
        std::function<void(const ConnectionEnd& end)> onClosed;
    };

    ConnectionTable(asio::io_context& io, size_t maxUnsentBytes, Events events);
    // Closes every connection without reporting it.
    ~ConnectionTable();
    // The same, for a table that stays: with the I/O thread stopped, nothing is reported.
    void closeAll();
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Takes a connected socket and starts reading it. A connection already there under the id
    // ends first.
    void add(const std::string& deviceId, LinkConnection::Socket socket, Observer observer);
    // Ends the connection under the id, if any, for the reason given.
    void close(const std::string& deviceId, const std::string& reason);
    // Queues a frame to the connection under the id; an unknown id does nothing.
    void send(const std::string& deviceId, uint32_t type, std::string payload);
    [[nodiscard]] bool contains(const std::string& deviceId) const;
    // The phone is gone from its transport: what was remembered of its failures is let go.
    void forget(const std::string& deviceId);

  private:
    struct Entry {
        uint64_t serial = 0;  // tells this connection from a later one under the same id
        std::shared_ptr<LinkConnection> connection;
        std::shared_ptr<asio::steady_timer> healthTimer;
        Observer observer;
        bool healthy = false;
    };
    // The failure last logged for a phone whose connections end before proving healthy.
    struct FailureStreak {
        std::string reason;
    };

    // The entry of the id while it still holds the connection with this serial.
    Entry* entryOf(const std::string& deviceId, uint64_t serial);
    void provedHealthy(const std::string& deviceId, uint64_t serial);
    // The one place a connection ends.
    void ended(const std::string& deviceId, const ConnectionEnd& end);

    asio::io_context& io_;
    size_t maxUnsentBytes_;
    Events events_;
    uint64_t lastSerial_ = 0;
    std::map<std::string, Entry> entries_;
    std::map<std::string, FailureStreak> streaks_;
};

}  // namespace lumivar
