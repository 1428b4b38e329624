#include "platform/system/tcp_keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace lumivar {
namespace {

bool setInt(int fd, int level, int option, int value) {
    return setsockopt(fd, level, option, &value, sizeof value) == 0;
}

std::optional<int> getInt(int fd, int level, int option) {
    int value = 0;
    socklen_t size = sizeof value;
    if (getsockopt(fd, level, option, &value, &size) != 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool enableTcpKeepalive(int fd, const TcpKeepalive& settings) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(settings.limit());
    return setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1) &&
           setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(settings.idle.count())) &&
           setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(settings.interval.count())) &&
           setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, settings.probes) &&
           // Keepalive probes only an idle connection; this bounds one with data in flight.
           setInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(limit.count()));
}

std::optional<TcpKeepalive> tcpKeepaliveOf(int fd) {
    const auto on = getInt(fd, SOL_SOCKET, SO_KEEPALIVE);
    const auto idle = getInt(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const auto interval = getInt(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const auto probes = getInt(fd, IPPROTO_TCP, TCP_KEEPCNT);
    if (!on || *on == 0 || !idle || !interval || !probes) {
        return std::nullopt;
    }
    return TcpKeepalive{std::chrono::seconds(*idle), std::chrono::seconds(*interval), *probes};
}

}  // namespace lumivar
