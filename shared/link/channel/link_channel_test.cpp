#include "shared/link/channel/link_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/tcp_keepalive.h"
#include "platform/testing/open_sockets.h"
#include "platform/testing/scoped_environment.h"
#include "shared/link/channel/testing/channel_harness.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/link/channel/testing/link_log_recorder.h"
#include "shared/link/channel/testing/raw_frame_header.h"
#include "shared/records/device.h"
#include "shared/records/record_json.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using testing::FakePhone;
using testing::LinkLogRecorder;
using testing::networkConfig;
using testing::RecordingDelegate;
using testing::ScopedEnvironment;
using Harness = testing::ChannelHarness;

constexpr auto kGenerous = testing::RecordingDelegate::kGenerous;

std::string refusedEndpoint() {
    FakePhone closed;  // gives a free port, which is closed again when it goes
    return closed.endpoint();
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(LinkChannel, ConnectionComesBeforeTheDataWhichArrivesInOrder) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.delegate->rejectedType = 105;
    h.connect();
    ASSERT_TRUE(phone.accept());
    phone.sendFrame(101, R"({"a":1})");
    phone.sendFrame(105, "refused by the delegate");
    phone.sendFrame(999, "a type nobody reads: dropped before the delegate is asked");
    phone.sendFrame(102, std::string("\0\0\0\1e", 5));
    phone.sendFrame(103, "");
    const std::string id = phone.endpoint();
    ASSERT_TRUE(h.delegate->waitFor("data " + id + " 103 "));

    std::vector<std::string> ofPhone;
    for (const auto& line : h.delegate->lines()) {
        if (line != "handshake") {
            ofPhone.push_back(line);
        }
    }
    const std::vector<std::string> expected = {
        "up " + id,
        "data " + id + " 101 " + R"({"a":1})",
        "data " + id + " 102 " + std::string("\0\0\0\1e", 5),
        "data " + id + " 103 ",
    };
    EXPECT_EQ(ofPhone, expected);
}

// With a limit far beyond the wait, a handshake that comes at all came from the first attempts
// having ended, and it must come after what ended them.
TEST(LinkChannel, HandshakeCompletesPromptlyOnceEveryFirstAttemptHasEnded) {
    struct Case {
        const char* name;
        bool phone;     // a phone that accepts: its connection comes first
        bool refusing;  // an endpoint that refuses: its failure is logged first
    };
    const Case cases[] = {
        {"nothing configured", false, false},
        {"one phone that accepts", true, false},
        {"one endpoint that refuses", false, true},
        {"a phone and a refusing endpoint", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePhone phone;
        const std::string refused = refusedEndpoint();
        std::vector<std::string> endpoints;
        if (c.phone) {
            endpoints.push_back(phone.endpoint());
        }
        if (c.refusing) {
            endpoints.push_back(refused);
        }
        auto config = networkConfig(endpoints);
        config.handshakeLimit = 10 * kGenerous;
        Harness h(std::move(config));
        LinkLogRecorder log(h.delegate.get());
        h.connect();
        ASSERT_TRUE(h.delegate->waitFor("handshake"));

        const auto lines = h.delegate->lines();
        const auto handshake = std::find(lines.begin(), lines.end(), "handshake");
        const auto before = [&](const std::string& text) {
            return std::any_of(lines.begin(), handshake, [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        };
        if (c.phone) {
            EXPECT_TRUE(before("up " + phone.endpoint()));
        }
        if (c.refusing) {
            EXPECT_TRUE(before("log phone " + refused + " unreachable"));
        }
    }
}

// The handshake is made once: not again when the limit passes, nor when phones are retried.
TEST(LinkChannel, HandshakeIsMadeOnceAndAtTheLatestAtTheLimit) {
    struct Case {
        const char* name;
        bool unanswered;  // an endpoint that never answers: the limit ends the wait
    };
    const Case cases[] = {
        {"every first attempt ends", false},
        // A connect to this address gets no answer (or fails at once without a network); the
        // handshake must not wait for it beyond its limit.
        {"an endpoint that never answers", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A phone that accepts and closes at once is retried: each retry is seen here.
        FakePhone cycling;
        std::vector<std::string> endpoints = {cycling.endpoint()};
        if (c.unanswered) {
            endpoints.push_back("10.255.255.1:47630");
        }
        auto config = networkConfig(endpoints);
        config.handshakeLimit = 200ms;
        Harness h(std::move(config));
        h.connect();
        // Retried at 100, 300 and 700 ms: the last is well past the limit.
        for (int accepted = 0; accepted < 4; ++accepted) {
            ASSERT_TRUE(cycling.accept());
            cycling.closeConnection();
        }
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.delegate->count("handshake") + h.delegate->count("handshake at the limit"), 1u);
    }
}

TEST(LinkChannel, HandshakeWaitsForTheFirstConnection) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(h.delegate->waitFor("handshake"));
    const auto lines = h.delegate->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "up " + phone.endpoint());
}

TEST(LinkChannel, SendReachesThePhoneAsOneFrameAndUnknownIdsAreIgnored) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));

    h.channel->sendPayload("to nobody", 103, "127.0.0.1:1");
    h.channel->sendPayload(encodeJSON(Device::State{true, false}), 103, phone.endpoint());
    h.channel->sendPayload("marker", 999, phone.endpoint());
    const auto frame = phone.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 103u);
    const auto json = nlohmann::json::parse(frame->payload);
    EXPECT_EQ(json, nlohmann::json::parse(R"({"isActive": true, "isTransmittingVideo": false})"));
    const auto next = phone.readFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, 999u) << "only the one frame was sent before the marker";
}

TEST(LinkChannel, SendsFromManyThreadsEachArriveWhole) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));

    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                h.channel->sendPayload(std::string(1000 + i, static_cast<char>('a' + t)),
                                       static_cast<uint32_t>(t), phone.endpoint());
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
        const auto frame = phone.readFrame();
        ASSERT_TRUE(frame) << "frame " << n;
        const auto t = static_cast<int>(frame->type);
        ASSERT_LT(t, kThreads);
        // Frames of one sender keep their order, and no frame is cut into another.
        EXPECT_EQ(frame->payload, std::vector<uint8_t>(static_cast<size_t>(1000 + next[t]),
                                                       static_cast<uint8_t>('a' + t)));
        ++next[t];
    }
}

TEST(LinkChannel, ReconnectsAfterThePhoneRestarts) {
    auto phone = std::make_unique<FakePhone>();
    const uint16_t port = phone->port();
    const std::string id = phone->endpoint();
    Harness h(networkConfig({id}));
    LinkLogRecorder log(h.delegate.get());
    h.connect();
    ASSERT_TRUE(phone->accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + id));

    phone.reset();  // the app quits
    ASSERT_TRUE(h.delegate->waitFor("down " + id));
    // Refused while it is away.
    ASSERT_TRUE(h.delegate->waitUntil([&](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("log phone " + id + " unreachable");
        });
    }));
    phone = std::make_unique<FakePhone>(port);
    ASSERT_TRUE(phone->accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + id, 2));
    phone->sendFrame(101, "again");
    EXPECT_TRUE(h.delegate->waitFor("data " + id + " 101 again"));
}

// Phones a local service lists (the browser phones) come and go while the channel runs: one
// listed later is connected to, one no longer listed is tried no more.
TEST(LinkChannel, WatchedPhonesAreConnectedOnceListedAndLeftOnceNoLonger) {
    std::mutex mutex;
    std::vector<PeerEndpoint> listed;
    LinkChannelConfig config = networkConfig({});
    config.watchInterval = 20ms;
    config.watchedEndpoints = [&] {
        const std::lock_guard lock(mutex);
        return listed;
    };
    Harness h(std::move(config));
    LinkLogRecorder log(h.delegate.get());
    h.connect();
    ASSERT_TRUE(h.delegate->waitFor("handshake"));

    auto phone = std::make_unique<FakePhone>();
    const uint16_t port = phone->port();
    const std::string id = phone->endpoint();
    {
        const std::lock_guard lock(mutex);
        listed.push_back(*parsePeerEndpoint(id));
    }
    ASSERT_TRUE(phone->accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + id));

    {
        const std::lock_guard lock(mutex);
        listed.clear();
    }
    ASSERT_TRUE(h.delegate->waitFor("log phone " + id + " is no longer listed"));
    phone.reset();
    ASSERT_TRUE(h.delegate->waitFor("down " + id));
    phone = std::make_unique<FakePhone>(port);
    EXPECT_FALSE(phone->accept(500ms)) << "not tried again";
}

TEST(LinkChannel, FrameSplitAtEveryByteBoundaryArrivesWhole) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(phone.accept());
    const auto header = encodeFrameHeader(104, 9);
    std::vector<uint8_t> frame(header.begin(), header.end());
    const std::string payload = R"(["x","y"])";
    frame.insert(frame.end(), payload.begin(), payload.end());

    for (size_t cut = 1; cut < frame.size(); ++cut) {
        phone.send(std::span(frame).first(cut));
        std::this_thread::sleep_for(2ms);  // lets the first part arrive on its own, mostly
        phone.send(std::span(frame).subspan(cut));
    }
    const std::string line = "data " + phone.endpoint() + " 104 " + payload;
    ASSERT_TRUE(h.delegate->waitFor(line, frame.size() - 1));
    EXPECT_EQ(h.delegate->count("down " + phone.endpoint()), 0u);
}

TEST(LinkChannel, MalformedInputEndsOnlyThatConnection) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool thenClose;
        const char* reason;  // in the log line
    };
    std::vector<uint8_t> cutShort = testing::rawFrameHeader(1, 102, 1000);
    cutShort.resize(cutShort.size() + 10, 0x41);
    const Case cases[] = {
        {"version 2", testing::rawFrameHeader(2, 101, 0), false, "protocol version"},
        {"payload length 64 MiB + 1", testing::rawFrameHeader(1, 102, kMaxPayloadSize + 1), false,
         "64 MiB"},
        {"a header that promises more than is sent, then close", cutShort, true,
         "middle of a frame"},
        {"garbage instead of frames", bytesOf("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), false,
         "protocol version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkLogRecorder log;
        FakePhone good;
        FakePhone bad;
        Harness h(networkConfig({good.endpoint(), bad.endpoint()}));
        h.connect();
        ASSERT_TRUE(good.accept());
        ASSERT_TRUE(bad.accept());
        ASSERT_TRUE(h.delegate->waitFor("up " + bad.endpoint()));

        bad.send(c.bytes);
        if (c.thenClose) {
            bad.closeConnection();
        } else {
            EXPECT_TRUE(bad.waitClosedByChannel());
        }
        ASSERT_TRUE(h.delegate->waitFor("down " + bad.endpoint()));
        EXPECT_EQ(log.countContaining(bad.endpoint(), c.reason), 1u);

        good.sendFrame(101, "still here");
        EXPECT_TRUE(h.delegate->waitFor("data " + good.endpoint() + " 101 still here"));
        h.channel->sendPayload("reply", 103, good.endpoint());
        EXPECT_TRUE(good.readFrame());
        EXPECT_EQ(h.delegate->count("down " + good.endpoint()), 0u);
    }
}

// Accepts the channel's connections until window has passed since the call, sending bytes on
// each and closing it at once; when each was accepted.
std::vector<std::chrono::steady_clock::time_point> acceptTimes(FakePhone& phone,
                                                               std::chrono::milliseconds window,
                                                               const std::vector<uint8_t>& bytes) {
    const auto end = std::chrono::steady_clock::now() + window;
    std::vector<std::chrono::steady_clock::time_point> times;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= 0ms || !phone.accept(left)) {
            return times;
        }
        times.push_back(std::chrono::steady_clock::now());
        phone.send(bytes);
        phone.closeConnection();
    }
}

// The number of connections acceptTimes accepted.
int cycleConnections(FakePhone& phone, std::chrono::milliseconds window,
                     const std::vector<uint8_t>& bytes) {
    return static_cast<int>(acceptTimes(phone, window, bytes).size());
}

// A phone that accepts and then fails at once is retried after a growing delay (100 ms doubling
// to 1 s), and its failure is logged once while it repeats. Once a connection proves healthy (it
// lasted 3 s) the delay starts again from 100 ms and the next failure is logged again.
TEST(LinkChannel, PhoneThatFailsAtOnceIsRetriedWithAGrowingDelayAndLoggedOnce) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"accepts and closes at once", {}, "closed by the peer"},
        {"sends a version-2 header", testing::rawFrameHeader(2, 101, 0), "protocol version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePhone phone;
        const std::string id = phone.endpoint();
        Harness h(networkConfig({id}));
        LinkLogRecorder log(h.delegate.get());
        h.connect();
        ASSERT_TRUE(phone.accept());
        phone.send(c.bytes);
        phone.closeConnection();
        // Retried at 0.1, 0.3, 0.7, 1.5 and 2.5 s (3.1 s after a protocol error); with the delay
        // reset on every connection, it would be thirty times.
        const int cycles = 1 + cycleConnections(phone, 3s, c.bytes);
        EXPECT_LE(cycles, 7);
        EXPECT_GE(cycles, 3);
        EXPECT_EQ(log.countContaining("phone " + id + " connected"), 1u);
        EXPECT_EQ(log.countContaining("phone " + id + " disconnected"), 1u);
        EXPECT_EQ(log.countContaining(id, c.reason), 1u);

        ASSERT_TRUE(phone.accept());
        phone.sendFrame(101, "{}");
        ASSERT_TRUE(h.delegate->waitFor("data " + id + " 101 {}"));
        // Healthy once it has lasted 3 s: its connected line, held back while it kept failing,
        // comes then.
        ASSERT_TRUE(h.delegate->waitFor("log phone " + id + " connected", 2, 10 * kGenerous));
        phone.send(c.bytes);
        phone.closeConnection();
        // Retried at 0.1, 0.3, 0.7 and 1.5 s; without the reset, at 1 and 2 s.
        EXPECT_GE(cycleConnections(phone, 2500ms, c.bytes), 3);
        // Logged again: the healthy connection (when it proved so) and its end, then the first
        // connection of the new run of failures and its failure.
        EXPECT_EQ(log.countContaining("phone " + id + " connected"), 3u);
        EXPECT_EQ(log.countContaining("phone " + id + " disconnected"), 3u);
    }
}

// A phone that vanishes without closing (off the network, out of power) must end its connection
// like one that closes: the channel's connection to it probes the phone once it has been silent
// a few seconds.
TEST(LinkChannel, ConnectionsToNetworkPhonesHaveKeepaliveOn) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));

    const std::vector<int> sockets = testing::tcpSocketsConnectedTo(phone.port());
    ASSERT_EQ(sockets.size(), 1u) << "the channel's connection to the phone";
    EXPECT_EQ(tcpKeepaliveOf(sockets.front()), kPhoneKeepalive);
    EXPECT_LE(kPhoneKeepalive.limit(), 15s);
}

// A phone that sends one valid message and then a header the framing refuses, on every
// connection: a valid message is not health, so the delay keeps growing, and past the 1 s of a
// phone that is merely away, since what it sends is broken. (Before, the valid message reset the
// delay: ten connections a second for as long as the phone stayed so.)
TEST(LinkChannel, APhoneThatBreaksTheProtocolAfterAValidMessageIsRetriedLessAndLessOften) {
    std::vector<uint8_t> bytes = testing::rawFrameHeader(1, 101, 2);
    bytes.push_back('{');
    bytes.push_back('}');
    const auto oversized = testing::rawFrameHeader(1, 102, kMaxPayloadSize + 1);
    bytes.insert(bytes.end(), oversized.begin(), oversized.end());
    FakePhone phone;
    const std::string id = phone.endpoint();
    Harness h(networkConfig({id}));
    LinkLogRecorder log;
    h.connect();

    // Retried at 0.1, 0.3, 0.7, 1.5, 3.1 and 6.3 s.
    const auto times = acceptTimes(phone, 7s, bytes);
    ASSERT_GE(times.size(), 5u);
    EXPECT_LE(times.size(), 7u);
    const auto lastGap = times.back() - times[times.size() - 2];
    const double perSecond =
        static_cast<double>(times.size()) /
        std::chrono::duration<double>(times.back() - times.front() + 1ms).count();
    std::printf("%zu connections in 7 s, %.1f a second, the last %lld ms after the one before\n",
                times.size(), perSecond,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(lastGap).count()));
    EXPECT_GE(lastGap, 1500ms) << "the delay stopped growing at the 1 s of a phone that is away";
    EXPECT_EQ(h.delegate->count("data " + id + " 101 {}"), times.size());
    EXPECT_EQ(log.countContaining(id, "64 MiB"), 1u);
}

TEST(LinkChannel, PeerThatNeverReadsIsDisconnectedAtTheUnsentBound) {
    LinkLogRecorder log;
    FakePhone phone(0, 64 * 1024);
    auto config = networkConfig({phone.endpoint()});
    config.maxUnsentBytes = 1024 * 1024;
    Harness h(std::move(config));
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));

    // Far more than socket buffers take; the phone reads none of it.
    for (int i = 0; i < 64 && h.delegate->count("down " + phone.endpoint()) == 0; ++i) {
        h.channel->sendPayload(std::string(1024 * 1024, 'v'), 102, phone.endpoint());
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(h.delegate->waitFor("down " + phone.endpoint()));
    EXPECT_EQ(log.countContaining(phone.endpoint(), "not reading"), 1u);
}

TEST(LinkChannel, NoCallbackAfterDestruction) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));
    // The phone sends until the channel's end is gone.
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (phone.sendFrame(102, std::string(4096, 'f')) &&
               std::chrono::steady_clock::now() < deadline) {
        }
    });
    ASSERT_TRUE(
        h.delegate->waitFor("data " + phone.endpoint() + " 102 " + std::string(4096, 'f'), 10));
    h.channel.reset();
    const size_t seen = h.delegate->lines().size();
    writer.join();
    EXPECT_EQ(h.delegate->lines().size(), seen);
}

// A plug-in torn down by its host stops its channel for good without destroying it (the host may
// still call in): the phone sees the connection end, nothing is reported or run afterwards, and
// sending or posting is harmless.
TEST(LinkChannel, StoppedTheConnectionsEndAndNothingRunsAfterwards) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));
    h.channel->stop();
    EXPECT_TRUE(phone.waitClosedByChannel());
    const size_t seen = h.delegate->lines().size();
    EXPECT_FALSE(h.channel->post([] { ADD_FAILURE() << "posted work ran after stop"; }));
    h.channel->sendPayload("after", 101, phone.endpoint());
    (void)phone.sendFrame(101, "unheard");
    h.channel->stop();  // a second stop does nothing
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.delegate->lines().size(), seen);
}

TEST(LinkChannel, ChannelDestroyedFromItsOwnCallbackDoesNotHang) {
    FakePhone phone;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto channel = std::make_unique<LinkChannel>(networkConfig({phone.endpoint()}));
    std::atomic<bool> destroyed = false;
    delegate->onConnection = [&](bool, const std::string&) {
        channel.reset();
        destroyed = true;
    };
    channel->setDelegate(delegate.get());
    channel->connect(PeerChannel::channelPortNumber);
    ASSERT_TRUE(phone.accept());
    // The line is noted once the hook, and with it the destruction, has returned.
    ASSERT_TRUE(delegate->waitFor("up " + phone.endpoint()));
    EXPECT_TRUE(destroyed);
}

TEST(LinkChannel, WithoutUsbmuxdRunningLogsOnceAndStaysQuiet) {
    const ScopedEnvironment environment{
        {"USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/lumivar-test-usbmuxd"}};
    LinkLogRecorder log;
    {
        LinkChannelConfig config;
        config.useUsbmuxd = true;
        Harness h(std::move(config));
        h.connect();
        EXPECT_TRUE(h.delegate->waitFor("handshake", 1, 5s));
        std::this_thread::sleep_for(2500ms);  // libusbmuxd retries meanwhile
        EXPECT_EQ(log.countContaining("usbmuxd"), 1u);
        EXPECT_EQ(log.countContaining("/nonexistent/lumivar-test-usbmuxd"), 1u);
    }  // and stopping does not hang on libusbmuxd's retries
}

}  // namespace
}  // namespace lumivar
