/*
 * Keeps one entry per device id and takes each connection from add to ended, which removes the
 * entry before telling anyone. Handlers of the connection and its health timer carry the id and a
 * serial, and act only while entryOf still finds that serial. Streaks outlive entries: they
 * remember the last logged failure of a phone that has not proved healthy, and so quiet its
 * repeated log lines.
 */
#include "shared/link/channel/internal/connection_table.h"

#include <utility>

#include "platform/system/exception_guard.h"
#include "shared/link/channel/internal/link_log.h"

namespace lumivar {

ConnectionTable::ConnectionTable(asio::io_context& io, size_t maxUnsentBytes, Events events)
    : io_(io), maxUnsentBytes_(maxUnsentBytes), events_(std::move(events)) {}

ConnectionTable::~ConnectionTable() {
    closeAll();
}

// Does not go through ended, so the entries stay and contains still answers true for them.
void ConnectionTable::closeAll() {
    for (auto& [id, entry] : entries_) {
        entry.connection->close();
    }
}

void ConnectionTable::add(const std::string& deviceId, LinkConnection::Socket socket,
                          Observer observer) {
    // Must come before the emplace below, which would not overwrite an existing entry. If the old
    // connection was not healthy, its end also starts a streak, so the new one logs no connected
    // line.
    close(deviceId, "replaced by a new connection");
    const uint64_t serial = ++lastSerial_;
    LinkConnection::Handlers handlers{
        [this, deviceId](Frame&& frame) { events_.onFrame(deviceId, std::move(frame)); },
        [this, deviceId, serial](const ConnectionEnd& end) {
            // A late end from a replaced connection is dropped here: serial 1 no longer matches
            // once the entry holds serial 2.
            if (entryOf(deviceId, serial)) {
                ended(deviceId, end);
            }
        }};
    Entry entry{
        serial,
        std::make_shared<LinkConnection>(std::move(socket), maxUnsentBytes_, std::move(handlers)),
        std::make_shared<asio::steady_timer>(io_, kHealthyAfter), std::move(observer)};
    // Cancelling completes the wait with an error, which is ignored. An expiry already queued when
    // cancel is called still arrives without one, and the serial check catches it.
    entry.healthTimer->async_wait([this, deviceId, serial](const asio::error_code& error) {
        if (!error) {
            guardExceptions(linkLog, "health check", [&] { provedHealthy(deviceId, serial); });
        }
    });
    // Keeps the connection alive for start() even if onConnection below ends it and erases its
    // entry.
    const auto connection = entry.connection;
    entries_.emplace(deviceId, std::move(entry));
    if (!streaks_.contains(deviceId)) {
        linkLog(LogLevel::info, "phone " + deviceId + " connected");
    }
    // Reported before reading starts, so the delivery hears of the connection before its first
    // frame.
    events_.onConnection(deviceId, true);
    connection->start();
}

void ConnectionTable::close(const std::string& deviceId, const std::string& reason) {
    if (entries_.contains(deviceId)) {
        ended(deviceId, {reason});
    }
}

void ConnectionTable::send(const std::string& deviceId, uint32_t type, std::string payload) {
    const auto found = entries_.find(deviceId);
    if (found == entries_.end()) {
        return;
    }
    // Held here: a send past the unsent bound ends the connection, and its entry, inside.
    const auto connection = found->second.connection;
    connection->send(type, std::move(payload));
}

bool ConnectionTable::contains(const std::string& deviceId) const {
    return entries_.contains(deviceId);
}

void ConnectionTable::forget(const std::string& deviceId) {
    streaks_.erase(deviceId);
}

ConnectionTable::Entry* ConnectionTable::entryOf(const std::string& deviceId, uint64_t serial) {
    const auto found = entries_.find(deviceId);
    return found != entries_.end() && found->second.serial == serial ? &found->second : nullptr;
}

void ConnectionTable::provedHealthy(const std::string& deviceId, uint64_t serial) {
    Entry* entry = entryOf(deviceId, serial);
    if (!entry || entry->healthy) {
        return;
    }
    entry->healthy = true;
    entry->healthTimer->cancel();
    if (streaks_.erase(deviceId) > 0) {
        // Its connected line was held back while it kept failing.
        linkLog(LogLevel::info, "phone " + deviceId + " connected");
    }
    if (entry->observer.onHealthy) {
        entry->observer.onHealthy();
    }
}

void ConnectionTable::ended(const std::string& deviceId, const ConnectionEnd& end) {
    const auto found = entries_.find(deviceId);
    if (found == entries_.end()) {
        return;
    }
    // The entry leaves the table before any callback runs. A second end of the same connection
    // then finds nothing, and onClosed can add the id again.
    Entry entry = std::move(found->second);
    entries_.erase(found);
    entry.connection->close();
    entry.healthTimer->cancel();
    if (entry.healthy) {
        linkLog(LogLevel::info, "phone " + deviceId + " disconnected: " + end.reason);
    } else {
        // For ends with the reasons refused, refused and reset, the first logs because the streak
        // is new, the second is silent, and the third logs because the reason changed.
        const auto [streak, started] = streaks_.try_emplace(deviceId);
        if (started || streak->second.reason != end.reason) {
            linkLog(LogLevel::info, "phone " + deviceId + " disconnected: " + end.reason);
            streak->second.reason = end.reason;
        }
    }
    events_.onConnection(deviceId, false);
    if (entry.observer.onClosed) {
        entry.observer.onClosed(end);
    }
}

}  // namespace lumivar
