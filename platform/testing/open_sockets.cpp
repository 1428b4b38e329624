/*
 * Walks the process's own descriptors through /proc/self/fd and keeps the numbers of IPv4 stream
 * sockets whose peer is the loopback address at the given port. When that directory cannot be
 * opened, the result is empty.
 */
#include "platform/testing/open_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace lumivar::testing {
namespace {

bool isTcpSocketConnectedTo(int fd, uint16_t port) {
    struct stat status {};
    // The directory being iterated has a descriptor of its own in the list; it is dropped here, as
    // it is no socket.
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return false;
    }
    int type = 0;
    socklen_t typeSize = sizeof type;
    // A connected UDP socket has a peer address too, so the type must be checked.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM) {
        return false;
    }
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET) {
        return false;
    }
    // Both fields are in network byte order: port 8080 (0x1F90) reads as 0x901F on a little-endian
    // machine until ntohs turns it round.
    return ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK;
}

}  // namespace

std::vector<int> tcpSocketsConnectedTo(uint16_t port) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        if (isTcpSocketConnectedTo(fd, port)) {
            found.push_back(fd);
        }
    }
    return found;
}

}  // namespace lumivar::testing
