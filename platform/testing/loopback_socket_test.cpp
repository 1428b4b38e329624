#include "platform/testing/loopback_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <numeric>
#include <string>
#include <system_error>
#include <thread>

#include "platform/testing/loopback_port.h"

namespace lumivar::testing {
namespace {

using namespace std::chrono_literals;

// Generous: nothing here waits this long unless the helper is broken.
constexpr auto kPatience = 20s;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

struct Connection {
    LoopbackListener listener;
    LoopbackSocket client;
    LoopbackSocket server;
};

Connection connected(int receiveBufferBytes = 0) {
    Connection c{LoopbackListener(0, receiveBufferBytes), {}, {}};
    c.client = LoopbackSocket::connect(c.listener.port(), kPatience);
    c.server = c.listener.accept(kPatience);
    return c;
}

int receiveBufferOf(const LoopbackSocket& socket) {
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

TEST(LoopbackSocket, BytesGoBothWaysAndEachEndSeesTheOtherClose) {
    Connection c = connected();
    ASSERT_TRUE(c.client.isOpen());
    ASSERT_TRUE(c.server.isOpen());
    EXPECT_NE(c.listener.port(), 0);

    // Nothing sent yet: a look, then a short wait, both give nothing without ending.
    EXPECT_EQ(c.server.receiveSome(0ms), std::optional(std::vector<uint8_t>()));
    EXPECT_EQ(c.server.receiveSome(50ms), std::optional(std::vector<uint8_t>()));
    EXPECT_FALSE(c.server.waitUntilClosedByPeer(50ms));

    ASSERT_TRUE(c.client.sendAll(bytesOf("hello"), kPatience));
    EXPECT_EQ(c.server.receiveSome(kPatience), std::optional(bytesOf("hello")));
    ASSERT_TRUE(c.server.sendAll(bytesOf("back"), kPatience));
    EXPECT_EQ(c.client.receiveSome(kPatience), std::optional(bytesOf("back")));
    EXPECT_TRUE(c.client.sendAll({}, kPatience));

    // What the peer sent before closing is dropped on the way to its end.
    ASSERT_TRUE(c.client.sendAll(bytesOf("unread"), kPatience));
    c.client.close();
    EXPECT_FALSE(c.client.isOpen());
    EXPECT_TRUE(c.server.waitUntilClosedByPeer(kPatience));
    EXPECT_EQ(c.server.receiveSome(kPatience), std::nullopt);
}

// More than the kernel holds, so that the sender has to wait for the reader several times.
TEST(LoopbackSocket, ABufferLargerThanTheKernelsArrivesWholeAndInOrder) {
    Connection c = connected(4096);
    std::vector<uint8_t> sent(8 * 1024 * 1024);
    std::iota(sent.begin(), sent.end(), uint8_t{0});
    for (size_t i = 0; i < sent.size(); i += 4093) {
        sent[i] ^= 0x5A;  // a pattern that a lost or repeated chunk cannot keep
    }
    std::vector<uint8_t> received;
    std::thread reader([&] {
        while (received.size() < sent.size()) {
            const auto chunk = c.server.receiveSome(kPatience);
            if (!chunk || chunk->empty()) {
                return;
            }
            received.insert(received.end(), chunk->begin(), chunk->end());
        }
    });
    EXPECT_TRUE(c.client.sendAll(sent, kPatience));
    reader.join();
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(LoopbackSocket, ASendThatCannotFinishEndsWithFalseInsteadOfHangingOrKillingTheProcess) {
    const std::vector<uint8_t> large(8 * 1024 * 1024, 0x42);
    {
        SCOPED_TRACE("a peer that reads nothing");
        Connection c = connected(4096);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.client.sendAll(large, 200ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
    }
    {
        // Without MSG_NOSIGNAL the write after the peer's reset raises SIGPIPE, which ends the
        // test program.
        SCOPED_TRACE("a peer that has gone");
        Connection c = connected();
        c.server.close();
        EXPECT_FALSE(c.client.sendAll(large, kPatience));
        EXPECT_FALSE(c.client.sendAll(bytesOf("again"), kPatience));
    }
    {
        SCOPED_TRACE("none");
        LoopbackSocket none;
        EXPECT_FALSE(none.sendAll(bytesOf("x"), kPatience));
        EXPECT_EQ(none.receiveSome(0ms), std::nullopt);
        EXPECT_FALSE(none.waitUntilClosedByPeer(0ms));
    }
}

TEST(LoopbackSocket, AnAdoptedSocketOfAnyKindWorksAndReleaseHandsItBack) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    LoopbackSocket one(ends[0]);
    LoopbackSocket other(ends[1]);
    ASSERT_TRUE(one.sendAll(bytesOf("unix"), kPatience));
    EXPECT_EQ(other.receiveSome(kPatience), std::optional(bytesOf("unix")));

    LoopbackSocket moved(std::move(one));
    EXPECT_FALSE(one.isOpen());  // a moved-from socket is none
    EXPECT_EQ(moved.fd(), ends[0]);
    const int fd = moved.release();
    EXPECT_EQ(fd, ends[0]);
    EXPECT_FALSE(moved.isOpen());
    // Released, not closed: the descriptor still carries bytes until its new owner closes it.
    LoopbackSocket adopted(fd);
    ASSERT_TRUE(adopted.sendAll(bytesOf("still"), kPatience));
    EXPECT_EQ(other.receiveSome(kPatience), std::optional(bytesOf("still")));
    adopted.close();
    EXPECT_TRUE(other.waitUntilClosedByPeer(kPatience));
}

// After an orderly end the other side may still write once (it only learns of the close from the
// answer); after a reset it may not.
TEST(LoopbackSocket, AResetFailsThePeersWritesWhereAnOrderlyCloseDoesNot) {
    const struct Case {
        const char* name;
        bool reset;
        bool peerMayWrite;
    } cases[] = {{"closed", false, true}, {"reset", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection = connected();
        ASSERT_TRUE(connection.server.isOpen());
        c.reset ? connection.server.reset() : connection.server.close();
        EXPECT_FALSE(connection.server.isOpen());
        EXPECT_TRUE(connection.client.waitUntilClosedByPeer(kPatience));
        EXPECT_EQ(connection.client.sendAll(bytesOf("after"), kPatience), c.peerMayWrite);
    }
    LoopbackSocket none;
    none.reset();
    EXPECT_FALSE(none.isOpen());
}

TEST(LoopbackListener, NobodyThereGivesNoneWithinTheTimeout) {
    const struct Case {
        const char* name;
        bool listening;
    } cases[] = {{"a port nobody listens on", false}, {"a closed listener", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<uint16_t> port = closedLoopbackPort();
        if (c.listening) {
            LoopbackListener listener;
            port = listener.port();
            listener.close();
            EXPECT_EQ(listener.port(), *port);
            EXPECT_FALSE(listener.accept(0ms).isOpen());
        }
        ASSERT_TRUE(port);
        EXPECT_FALSE(LoopbackSocket::connect(*port, kPatience).isOpen());
    }
    LoopbackListener lonely;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lonely.accept(50ms).isOpen());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(LoopbackListener, AGivenPortIsTakenAgainAtOnceButNotWhileAnotherListens) {
    uint16_t port = 0;
    {
        // The accepting end closes first, so its side of the port waits in TIME_WAIT.
        Connection c = connected();
        port = c.listener.port();
        ASSERT_TRUE(c.server.isOpen());
        c.server.close();
        ASSERT_TRUE(c.client.waitUntilClosedByPeer(kPatience));
    }
    LoopbackListener again(port);
    EXPECT_EQ(again.port(), port);
    EXPECT_THROW(LoopbackListener{port}, std::system_error);

    LoopbackListener moved(std::move(again));
    EXPECT_EQ(moved.port(), port);
    const LoopbackSocket client = LoopbackSocket::connect(port, kPatience);
    EXPECT_TRUE(client.isOpen());
    EXPECT_TRUE(moved.accept(kPatience).isOpen());
}

TEST(LoopbackListener, AcceptedConnectionsGetTheSmallReceiveBufferAskedFor) {
    Connection usual = connected();
    Connection small = connected(4096);
    ASSERT_TRUE(small.server.isOpen());
    // The kernel doubles what it is asked for, for its own bookkeeping.
    EXPECT_LE(receiveBufferOf(small.server), 2 * 4096);
    EXPECT_GT(receiveBufferOf(usual.server), 2 * 4096);
}

}  // namespace
}  // namespace lumivar::testing
