// TCP keepalive, for connections to peers that may vanish without closing (a phone that leaves
// the network or loses power): the kernel probes a connection that has been idle and ends it when
// the peer stops answering, and ends one whose sent data stays unacknowledged as long.
#pragma once

#include <chrono>
#include <optional>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

struct TcpKeepalive {
    std::chrono::seconds idle{0};      // silence before the first probe
    std::chrono::seconds interval{0};  // between probes
    int probes = 0;                    // unanswered probes that end the connection

    // How long a vanished peer goes unnoticed at most.
    [[nodiscard]] constexpr std::chrono::seconds limit() const { return idle + interval * probes; }
    bool operator==(const TcpKeepalive&) const = default;
};

// Turns keepalive on for the TCP socket fd with these times, and lets sent data stay
// unacknowledged for at most limit(). False when the system refuses any of it.
LUMIVAR_PLATFORM_API bool enableTcpKeepalive(int fd, const TcpKeepalive& settings);

// The keepalive times set on fd; empty when keepalive is off or fd is no TCP socket.
LUMIVAR_PLATFORM_API std::optional<TcpKeepalive> tcpKeepaliveOf(int fd);

}  // namespace lumivar
