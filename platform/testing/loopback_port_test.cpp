/*
 * Connects to the port the helper returned and expects an immediate refusal, which tells a port
 * without a listener from one that merely stays silent.
 */
#include "platform/testing/loopback_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumivar::testing {
namespace {

TEST(ClosedLoopbackPort, AConnectionToItIsRefused) {
    const std::optional<uint16_t> port = closedLoopbackPort();
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The helper returns host byte order, so the port is converted back for the address.
    address.sin_port = htons(*port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(fd);
}

}  // namespace
}  // namespace lumivar::testing
