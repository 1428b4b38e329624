// The channel's callbacks and posted work through an installed dispatcher with a thread of its
// own, as in the companion app: on that thread, bounded while it is busy, and never after the
// channel has gone or is going.
#include "platform/testing/wait_until.h"
#include "shared/link/channel/link_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/heap_in_use.h"
#include "shared/link/channel/internal/delivery_queue.h"
#include "shared/link/channel/testing/channel_harness.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/link/channel/testing/flooding_phone.h"
#include "shared/link/channel/testing/thread_dispatcher.h"
#include "shared/records/message_type.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using testing::FakePhone;
using testing::networkConfig;
using testing::ThreadDispatcher;
using Harness = testing::ChannelHarness;

constexpr auto kGenerous = testing::RecordingDelegate::kGenerous;
constexpr uint32_t kVideo = rawValue(MessageType::video);
constexpr uint32_t kSettings = rawValue(MessageType::settings);
constexpr uint32_t kState = rawValue(MessageType::state);

bool eventually(const std::function<bool()>& condition) {
    return testing::waitUntil(condition, kGenerous);
}

// Work a test posts, and whether it ran.
struct Probe {
    std::atomic<int> ran = 0;
    std::function<void()> work() {
        return [this] { ++ran; };
    }
};

// A channel that delivers through a ThreadDispatcher, and the one phone it connects to.
struct DispatchedPhone {
    DispatchedPhone() : h(networkConfig({id})) { h.channel->setDispatcher(dispatcher); }
    // Connects; true once the phone is up and the handshake made.
    [[nodiscard]] bool connect() {
        h.connect();
        return phone.accept() && h.delegate->waitFor("up " + id) &&
               h.delegate->waitFor("handshake");
    }

    std::shared_ptr<ThreadDispatcher> dispatcher = std::make_shared<ThreadDispatcher>();
    FakePhone phone;
    const std::string id = phone.endpoint();
    Harness h;
};

TEST(LinkChannelDelivery, PostedWorkRunsOnTheDeliveryThreadWithoutWaiting) {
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
        // exception stays on the delivery thread, and later work still runs. The delivery thread
        // waits until all of it is posted, so that "inner" is posted after "after".
        std::promise<void> posted;
        ASSERT_TRUE(h.channel->post([ready = posted.get_future().share()] { ready.wait(); }));
        ASSERT_TRUE(h.channel->post([&] {
            EXPECT_TRUE(h.channel->isDeliveryThread());
            EXPECT_EQ(std::this_thread::get_id(), deliveryThread);
            EXPECT_TRUE(h.channel->post([&] { note("inner"); }));
            note("outer");
        }));
        ASSERT_TRUE(h.channel->post([] { throw std::runtime_error("boom"); }));
        ASSERT_TRUE(h.channel->post([&] { note("after"); }));
        posted.set_value();
        EXPECT_FALSE(h.channel->isDeliveryThread());
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kGenerous, [&] { return ran.size() == 3; }));
        EXPECT_EQ(ran, (std::vector<std::string>{"outer", "after", "inner"}));
    }
}

TEST(LinkChannelDelivery, ConnectionCallbacksComeThroughTheInstalledDispatcher) {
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

// The channel holds the only reference to a dispatcher that joins its thread when destroyed, and
// is destroyed while its callbacks wait there: the dispatcher must go with the channel, on the
// destroying thread. (Were it let go by the last waiting callback, it would go on its own thread
// and could not join it.)
TEST(LinkChannelDelivery, DestroyedWhileCallbacksWaitItLetsGoOfItsDispatcher) {
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto dispatcher = std::make_shared<ThreadDispatcher>(destroyed);
    ThreadDispatcher* const held = dispatcher.get();
    held->hold();
    h.channel->setDispatcher(std::move(dispatcher));
    h.connect();
    ASSERT_TRUE(phone.accept());
    for (int i = 0; i < 10; ++i) {
        phone.sendFrame(kSettings, "{}");
    }
    ASSERT_TRUE(eventually([&] { return held->waiting() > 0; }));

    h.channel.reset();
    EXPECT_TRUE(*destroyed) << "the dispatcher outlived the channel";
    if (!*destroyed) {
        held->release();  // what a busy delivery thread would do next
        EXPECT_TRUE(eventually([&] { return destroyed->load(); }));
    }
    EXPECT_EQ(h.delegate->count("up " + phone.endpoint()), 0u);
}

// The delivery thread is held while a phone sends far more video than it can take, with settings
// and state messages among it: the newest settings and the newest state arrive; of the video,
// only the newest few that waited; all in the order sent; the rest of the video is counted as
// dropped, and what waits stays a few frames' worth.
TEST(LinkChannelDelivery,
     VideoWaitingForABusyDeliveryThreadIsBoundedAndTheNewestOfEveryOtherTypeArrives) {
    constexpr int kFrames = 120;
    constexpr size_t kFrameSize = 1024 * 1024;
    constexpr size_t kMaxVideo = kMaxWaitingVideoFrames;
    DispatchedPhone p;
    ASSERT_TRUE(p.connect());

    p.dispatcher->hold();
    const size_t heapBefore = lumivar::testing::heapInUse();
    auto label = [](const char* kind, int i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %06d", kind, i);
        return std::string(text);
    };
    std::map<uint32_t, std::string> newestOthers;
    for (int i = 0; i < kFrames; ++i) {
        std::string video = label("video", i);
        video.resize(kFrameSize, 'v');
        ASSERT_TRUE(p.phone.sendFrame(kVideo, video));
        if (i % 10 == 0) {
            const uint32_t type = i % 20 == 0 ? kSettings : kState;
            ASSERT_TRUE(p.phone.sendFrame(type, label("other", i)));
            newestOthers[type] =
                "data " + p.id + " " + std::to_string(type) + " " + label("other", i);
        }
    }
    const uint64_t expectedDropped = kFrames - kMaxVideo;
    // Every frame has been read once the last drop is counted.
    EXPECT_TRUE(eventually([&] { return p.h.channel->videoFramesDropped() >= expectedDropped; }));
    const size_t heapWhileHeld = lumivar::testing::heapInUse();
    ASSERT_EQ(p.h.channel->videoFramesDropped(), expectedDropped);
    // The frames waiting and the one being read, with room for the rest of the process.
    EXPECT_LT(heapWhileHeld, heapBefore + (kMaxVideo + 5) * kFrameSize)
        << (heapWhileHeld - heapBefore) / 1024 << " KiB more in use";
    std::printf(
        "%d frames of %zu bytes to a held delivery thread: %llu dropped, %zu KiB more "
        "heap in use, %zu tasks waiting on it\n",
        kFrames, kFrameSize, static_cast<unsigned long long>(expectedDropped),
        (heapWhileHeld - heapBefore) / 1024, p.dispatcher->waiting());

    p.dispatcher->release();
    const std::string lastVideo = "data " + p.id + " 102 " + std::to_string(kFrameSize) +
                                  " bytes: " + label("video", kFrames - 1) + "vvvv";
    ASSERT_TRUE(p.h.delegate->waitFor(lastVideo));
    std::vector<std::string> videos;
    std::vector<std::string> others;
    std::vector<std::string> sequence;  // the label of every frame delivered, in order
    for (const auto& line : p.h.delegate->lines()) {
        if (line.starts_with("data " + p.id + " 102 ")) {
            videos.push_back(line);
            sequence.push_back(line.substr(line.find("video"), 12));
        } else if (line.starts_with("data ")) {
            others.push_back(line);
            sequence.push_back(line.substr(line.find("other"), 12));
        }
    }
    // The last settings went before the last state.
    EXPECT_EQ(others, (std::vector<std::string>{newestOthers[kSettings], newestOthers[kState]}));
    ASSERT_EQ(videos.size(), kMaxVideo);
    for (size_t n = 0; n < kMaxVideo; ++n) {
        EXPECT_NE(videos[n].find(
                      label("video", kFrames - static_cast<int>(kMaxVideo) + static_cast<int>(n))),
                  std::string::npos)
            << videos[n];
    }
    // In the order sent: "other i" right after "video i".
    std::vector<int> sentOrder;
    for (const auto& each : sequence) {
        sentOrder.push_back(std::stoi(each.substr(6)) * 2 + (each.starts_with("other") ? 1 : 0));
    }
    EXPECT_TRUE(std::is_sorted(sentOrder.begin(), sentOrder.end()));
}

// The delivery thread is held while a phone floods the link with settings, state and
// applications messages, 16 MiB frames of a type nobody reads and JSON text too long to read:
// what waits stays a few messages, whatever was sent, and once the thread is free the newest
// message of each type arrives, in the order sent, and nothing unreadable does.
TEST(LinkChannelDelivery, AFloodWhileTheDeliveryThreadIsBusyWaitsAsTheNewestOfEachTypeOnly) {
    using testing::Flood;
    DispatchedPhone p;
    ASSERT_TRUE(p.connect());

    p.dispatcher->hold();
    const size_t heapBefore = lumivar::testing::heapInUse();
    ASSERT_TRUE(Flood::send(p.phone));
    // Every frame has been read once the tail's one drop is counted.
    ASSERT_TRUE(eventually([&] { return p.h.channel->videoFramesDropped() == 1; }));
    const size_t heapWhileHeld = lumivar::testing::heapInUse();
    const size_t grown = heapWhileHeld > heapBefore ? heapWhileHeld - heapBefore : 0;
    std::printf(
        "%zu MiB flooded to a held delivery thread: %zu KiB more heap in use, %zu tasks "
        "waiting on it\n",
        Flood::kBytesSent >> 20, grown / 1024, p.dispatcher->waiting());
    // Three messages and three tiny frames wait, with room for the rest of the process.
    EXPECT_LT(grown, 1024u * 1024u) << grown / 1024 << " KiB more in use";

    p.dispatcher->release();
    ASSERT_TRUE(p.h.delegate->waitFor("data " + p.id + " 102 video 3"));
    EXPECT_EQ(Flood::deliveredLabels(p.h.delegate->lines(), p.id), Flood::newestMessages());
}

// post() says whether the work was handed over: when it was not, the work never runs; and work
// handed to a dispatcher never runs once the channel has gone.
TEST(LinkChannelDelivery, WorkThatCannotBeHandedOverIsRefusedAndNeverRuns) {
    class RefusingDispatcher : public Dispatcher {
      public:
        void post(std::function<void()>) override { throw std::runtime_error("queue full"); }
        bool isDeliveryThread() const override { return false; }
    };
    {
        SCOPED_TRACE("a dispatcher that refuses");
        Harness h(networkConfig({}));
        h.channel->setDispatcher(std::make_shared<RefusingDispatcher>());
        Probe probe;
        EXPECT_FALSE(h.channel->post(probe.work()));
        EXPECT_EQ(probe.ran, 0);
    }
    for (bool ownDispatcher : {false, true}) {
        SCOPED_TRACE(ownDispatcher ? "stopped for exit, with a dispatcher"
                                   : "stopped for exit, on the I/O thread");
        auto dispatcher = std::make_shared<ThreadDispatcher>();
        Harness h(networkConfig({}));
        if (ownDispatcher) {
            h.channel->setDispatcher(dispatcher);
        }
        h.channel->stopForExit();
        Probe probe;
        EXPECT_FALSE(h.channel->post(probe.work()));
        ASSERT_TRUE(dispatcher->settle());
        EXPECT_EQ(probe.ran, 0);
    }
    {
        SCOPED_TRACE("handed over, and the channel destroyed before it ran");
        auto dispatcher = std::make_shared<ThreadDispatcher>();
        Harness h(networkConfig({}));
        h.channel->setDispatcher(dispatcher);
        dispatcher->hold();
        Probe probe;
        EXPECT_TRUE(h.channel->post(probe.work()));
        h.channel.reset();
        dispatcher->release();
        ASSERT_TRUE(dispatcher->settle());
        EXPECT_EQ(probe.ran, 0);
    }
}

// While the channel is being destroyed on one thread, a callback in progress on the delivery
// thread (which the destruction waits for) posts more work: once destruction has begun that is
// refused, and nothing posted from the callback runs.
TEST(LinkChannelDelivery, WorkPostedWhileTheChannelIsDestroyedIsRefused) {
    auto dispatcher = std::make_shared<ThreadDispatcher>();
    FakePhone phone;
    Harness h(networkConfig({phone.endpoint()}));
    h.channel->setDispatcher(dispatcher);
    LinkChannel* const channel = h.channel.get();
    std::atomic<bool> inCallback = false;
    std::atomic<bool> refused = false;
    Probe probe;
    h.delegate->onConnection = [&](bool connected, const std::string&) {
        if (!connected) {
            return;
        }
        inCallback = true;
        refused = testing::waitUntil([&] { return !channel->post(probe.work()); }, kGenerous, 1ms);
    };
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(eventually([&] { return inCallback.load(); }));
    h.channel.reset();
    EXPECT_TRUE(refused);
    ASSERT_TRUE(dispatcher->settle());
    EXPECT_EQ(probe.ran, 0);
}

}  // namespace
}  // namespace lumivar
