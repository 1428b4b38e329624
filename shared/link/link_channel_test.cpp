#include "shared/link/link_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_log.h"
#include "shared/link/phone_link.h"
#include "shared/link/testing/fake_phone.h"
#include "shared/records/device.h"
#include "shared/records/record_json.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using testing::FakePhone;

constexpr auto kGenerous = 10s;

// Records every callback as a line: "up ID", "down ID", "data ID TYPE PAYLOAD", "handshake".
class RecordingDelegate : public PeerChannelDelegate {
  public:
    bool channelShouldAcceptData(uint32_t type) override { return type != rejectedType; }
    void channelDidReceiveData(FramePayload&& data, uint32_t type,
                               const std::string& deviceId) override {
        add("data " + deviceId + " " + std::to_string(type) + " " +
            std::string(data.begin(), data.end()));
    }
    void channelDidChangeConnection(bool connected, const std::string& deviceId) override {
        if (onConnection) {
            onConnection(connected, deviceId);
        }
        add((connected ? "up " : "down ") + deviceId);
    }
    void channelHandshakesComplete(bool) override { add("handshake"); }

    // Waits until the line has been seen count times.
    bool waitFor(const std::string& line, size_t count = 1,
                 std::chrono::seconds timeout = kGenerous) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(line) >= count; });
    }
    size_t count(const std::string& line) {
        std::lock_guard lock(mutex_);
        return countLocked(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::thread::id callbackThread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

    uint32_t rejectedType = 0;
    std::function<void(bool, const std::string&)> onConnection;

  private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
    }
    size_t countLocked(const std::string& line) const {
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread::id thread_;
};

// Collects the link's log lines while it lives.
class LogCapture {
  public:
    LogCapture() {
        setSystemLogCapture([this](LogLevel, std::string_view, std::string_view category,
                                   std::string_view message) {
            if (category != "link") {
                return;
            }
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        });
    }
    ~LogCapture() { setSystemLogCapture({}); }
    size_t countContaining(const std::string& a, const std::string& b = {}) {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
            return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        }));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

LinkChannelConfig networkConfig(const std::vector<std::string>& endpoints) {
    LinkChannelConfig config;
    config.useUsbmuxd = false;
    for (const auto& text : endpoints) {
        config.endpoints.push_back(*parsePeerEndpoint(text));
    }
    return config;
}

// A channel with a recording delegate, connected.
struct Harness {
    explicit Harness(LinkChannelConfig config)
        : delegate(std::make_shared<RecordingDelegate>()),
          channel(std::make_unique<LinkChannel>(std::move(config))) {
        channel->setDelegate(delegate.get());
    }
    void connect() { channel->connect(PeerChannel::channelPortNumber); }

    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<LinkChannel> channel;
};

std::string refusedEndpoint() {
    FakePhone closed;  // gives a free port, which is closed again when it goes
    return closed.endpoint();
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> headerBytes(uint32_t version, uint32_t type, uint32_t length) {
    std::vector<uint8_t> bytes;
    for (uint32_t value : {version, type, 0u, length}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return bytes;
}

TEST(LinkChannel, ConnectionComesBeforeTheDataWhichArrivesInOrder) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.delegate->rejectedType = 999;
    h.connect();
    ASSERT_TRUE(phone.accept());
    phone.sendFrame(101, R"({"a":1})");
    phone.sendFrame(999, "refused by the delegate");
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

TEST(LinkChannel, HandshakeCompletesOnceWhenEveryFirstAttemptHasEnded) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(FakePhone&)> endpoints;
    };
    const Case cases[] = {
        {"nothing configured", [](FakePhone&) { return std::vector<std::string>{}; }},
        {"one phone that accepts", [](FakePhone& p) { return std::vector{p.endpoint()}; }},
        {"one endpoint that refuses",
         [](FakePhone&) { return std::vector<std::string>{refusedEndpoint()}; }},
        // A connect to this address gets no answer (or fails at once without a network); the
        // handshake must not wait for it beyond its limit.
        {"an endpoint that never answers",
         [](FakePhone&) { return std::vector<std::string>{"10.255.255.1:47630"}; }},
        {"a phone and a refusing endpoint",
         [](FakePhone& p) {
             return std::vector{p.endpoint(), refusedEndpoint()};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePhone phone;
        Harness h(networkConfig(c.endpoints(phone)));
        h.connect();
        EXPECT_TRUE(h.delegate->waitFor("handshake", 1, 5s));
        // Still once, after the phones have had time to be retried.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(h.delegate->count("handshake"), 1u);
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
    h.channel->send(Device::State{true, false}, 103, phone.endpoint());
    const auto frame = phone.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 103u);
    const auto json = nlohmann::json::parse(frame->payload);
    EXPECT_EQ(json, nlohmann::json::parse(R"({"isActive": true, "isTransmittingVideo": false})"));
    EXPECT_FALSE(phone.readFrame(300ms)) << "only the one frame was sent";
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
    h.connect();
    ASSERT_TRUE(phone->accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + id));

    phone.reset();  // the app quits
    ASSERT_TRUE(h.delegate->waitFor("down " + id));
    std::this_thread::sleep_for(300ms);  // a few refused retries
    phone = std::make_unique<FakePhone>(port);
    ASSERT_TRUE(phone->accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + id, 2));
    phone->sendFrame(101, "again");
    EXPECT_TRUE(h.delegate->waitFor("data " + id + " 101 again"));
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
    std::vector<uint8_t> cutShort = headerBytes(1, 102, 1000);
    cutShort.resize(cutShort.size() + 10, 0x41);
    const Case cases[] = {
        {"version 2", headerBytes(2, 101, 0), false, "protocol version"},
        {"payload length 64 MiB + 1", headerBytes(1, 102, kMaxPayloadSize + 1), false, "64 MiB"},
        {"a header that promises more than is sent, then close", cutShort, true,
         "middle of a frame"},
        {"garbage instead of frames", bytesOf("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), false,
         "protocol version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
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

TEST(LinkChannel, PeerThatNeverReadsIsDisconnectedAtTheUnsentBound) {
    LogCapture log;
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

class ThreadDispatcher : public Dispatcher {
  public:
    ThreadDispatcher() : thread_([this] { run(); }) {}
    ~ThreadDispatcher() override {
        post({});
        thread_.join();
    }
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        changed_.notify_all();
    }
    bool isDeliveryThread() const override {
        return std::this_thread::get_id() == thread_.get_id();
    }
    std::thread::id id() const { return thread_.get_id(); }

  private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!work) {
                return;
            }
            work();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

TEST(LinkChannel, PostedWorkRunsOnTheDeliveryThreadWithoutWaiting) {
    for (bool ownDispatcher : {false, true}) {
        SCOPED_TRACE(ownDispatcher ? "installed dispatcher" : "the I/O thread");
        auto dispatcher = std::make_shared<ThreadDispatcher>();
        Harness h(networkConfig({}));
        if (ownDispatcher) {
            h.channel->setDispatcher(dispatcher);
        }
        h.connect();
        ASSERT_TRUE(h.delegate->waitFor("handshake"));
        const auto deliveryThread = h.delegate->callbackThread();
        if (ownDispatcher) {
            EXPECT_EQ(deliveryThread, dispatcher->id());
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> ran;
        auto note = [&](std::string what) {
            std::lock_guard lock(mutex);
            ran.push_back(std::move(what));
            changed.notify_all();
        };
        // From another thread; from the delivery thread itself, after the work that posts it; an
        // exception stays on the delivery thread, and later work still runs.
        ASSERT_TRUE(h.channel->post([&] {
            EXPECT_TRUE(h.channel->isDeliveryThread());
            EXPECT_EQ(std::this_thread::get_id(), deliveryThread);
            EXPECT_TRUE(h.channel->post([&] { note("inner"); }));
            note("outer");
        }));
        ASSERT_TRUE(h.channel->post([] { throw std::runtime_error("boom"); }));
        ASSERT_TRUE(h.channel->post([&] { note("after"); }));
        EXPECT_FALSE(h.channel->isDeliveryThread());
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ran.size() == 3; }));
        EXPECT_EQ(ran, (std::vector<std::string>{"outer", "after", "inner"}));
    }
}

TEST(LinkChannel, ConnectionCallbacksComeThroughTheInstalledDispatcher) {
    auto dispatcher = std::make_shared<ThreadDispatcher>();
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.channel->setDispatcher(dispatcher);
    std::atomic<bool> onDispatcher = false;
    h.delegate->onConnection = [&](bool, const std::string&) {
        onDispatcher = dispatcher->isDeliveryThread();
    };
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));
    EXPECT_TRUE(onDispatcher);
}

TEST(LinkChannel, NoCallbackAfterDestruction) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up " + phone.endpoint()));
    std::atomic<bool> sending = true;
    std::thread writer([&] {
        while (sending) {
            phone.sendFrame(102, std::string(4096, 'f'));
        }
    });
    ASSERT_TRUE(
        h.delegate->waitFor("data " + phone.endpoint() + " 102 " + std::string(4096, 'f'), 10));
    h.channel.reset();
    const size_t seen = h.delegate->lines().size();
    std::this_thread::sleep_for(200ms);
    sending = false;
    writer.join();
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
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (!destroyed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(destroyed);
}

TEST(LinkChannel, WithoutUsbmuxdRunningLogsOnceAndStaysQuiet) {
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/lumivar-test-usbmuxd", 1);
    LogCapture log;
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
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

// The plug-in lives inside other people's applications: when they quit while a phone is sending,
// the process must end cleanly, with the channel's threads still around.
TEST(SharedLinkDeathTest, ProcessExitsCleanlyWhileAPhoneIsSending) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakePhone phone;
            ::setenv("LUMIVAR_PEERS", phone.endpoint().c_str(), 1);
            ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/lumivar-test-usbmuxd", 1);
            const auto link = PhoneLink::shared();
            if (!phone.accept()) {
                std::exit(3);
            }
            const std::string payload(4096, 'f');
            for (int i = 0; i < 200; ++i) {
                phone.sendFrame(102, payload);
            }
            // The controller greets the phone it has connected to, with the application it serves.
            if (!phone.readFrame()) {
                std::exit(4);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivar
