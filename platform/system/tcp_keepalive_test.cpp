#include "platform/system/tcp_keepalive.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/testing/loopback_socket.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

TEST(TcpKeepalive, TheTimesSetAreTheTimesReadAndBoundUnacknowledgedData) {
    testing::LoopbackListener listener(0);
    testing::LoopbackSocket socket = testing::LoopbackSocket::connect(listener.port(), 10s);
    ASSERT_TRUE(socket.isOpen());
    EXPECT_FALSE(tcpKeepaliveOf(socket.fd())) << "off until turned on";

    const TcpKeepalive settings{5s, 2s, 3};
    ASSERT_TRUE(enableTcpKeepalive(socket.fd(), settings));

    EXPECT_EQ(tcpKeepaliveOf(socket.fd()), settings);
    unsigned int userTimeout = 0;
    socklen_t size = sizeof userTimeout;
    ASSERT_EQ(getsockopt(socket.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size), 0);
    EXPECT_EQ(userTimeout, 11000u);
}

TEST(TcpKeepalive, WhatIsNoTcpSocketIsRefused) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    testing::LoopbackSocket a(pair[0]);
    testing::LoopbackSocket b(pair[1]);
    EXPECT_FALSE(enableTcpKeepalive(a.fd(), {5s, 2s, 3}));
    EXPECT_FALSE(tcpKeepaliveOf(a.fd()));
    EXPECT_FALSE(enableTcpKeepalive(-1, {5s, 2s, 3}));
}

}  // namespace
}  // namespace lumivar
