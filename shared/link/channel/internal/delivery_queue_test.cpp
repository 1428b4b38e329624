#include "shared/link/channel/internal/delivery_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumivar {
namespace {

// The delegate the calls are made on; they only record which item ran.
class UnusedDelegate : public PeerChannelDelegate {
  public:
    bool channelShouldAcceptData(uint32_t) override { return false; }
    void channelDidReceiveData(FramePayload&&, uint32_t, const std::string&) override {}
    void channelDidChangeConnection(bool, const std::string&) override {}
    void channelHandshakesComplete(bool) override {}
};

// Items named by what their calls record.
class NamedItems {
  public:
    DeliveryQueue::Item video(const std::string& phone, const std::string& name, size_t bytes = 1) {
        return {record(name), phone, DeliveryQueue::Keep::videoFrame, 102, bytes};
    }
    // A message of which only the newest of its type matters (settings, state, applications).
    DeliveryQueue::Item message(const std::string& phone, uint32_t type, const std::string& name,
                                size_t bytes = 1) {
        return {record(name), phone, DeliveryQueue::Keep::newestOfType, type, bytes};
    }
    // A connection change, or the channel's own event (no phone).
    DeliveryQueue::Item event(const std::string& name, const std::string& phone = {}) {
        return {record(name), phone, DeliveryQueue::Keep::every};
    }

    // Pops everything, in order, by name.
    std::vector<std::string> drain(DeliveryQueue& queue) {
        ran_.clear();
        while (auto item = queue.pop()) {
            item->call(unused_);
        }
        return ran_;
    }

  private:
    DeliveryQueue::Call record(std::string name) {
        return [this, name](PeerChannelDelegate&) { ran_.push_back(name); };
    }
    std::vector<std::string> ran_;
    UnusedDelegate unused_;
};

TEST(DeliveryQueue, KeepsTheNewestVideoOfEachPhoneAndEverythingElseInOrder) {
    NamedItems items;
    DeliveryQueue queue(2);
    struct Push {
        DeliveryQueue::Item item;
        bool dropped;
        bool droppingStarted;
    };
    std::vector<Push> pushes;
    pushes.push_back({items.event("up A", "A"), false, false});
    pushes.push_back({items.video("A", "A1"), false, false});
    pushes.push_back({items.video("A", "A2"), false, false});
    pushes.push_back({items.message("A", 101, "settings A"), false, false});
    pushes.push_back({items.video("B", "B1"), false, false});  // B has a bound of its own
    pushes.push_back({items.video("A", "A3"), true, true});    // A1 goes
    pushes.push_back({items.video("A", "A4"), true, false});   // A2 goes; dropping goes on
    pushes.push_back({items.message("A", 103, "state A"), false, false});
    pushes.push_back({items.video("B", "B2"), false, false});
    for (size_t n = 0; n < pushes.size(); ++n) {
        SCOPED_TRACE("push " + std::to_string(n));
        const auto result = queue.push(std::move(pushes[n].item));
        EXPECT_EQ(result.dropped, pushes[n].dropped ? 1u : 0u);
        EXPECT_EQ(result.droppingStarted, pushes[n].droppingStarted);
    }
    EXPECT_EQ(queue.size(), 7u);
    EXPECT_EQ(items.drain(queue),
              (std::vector<std::string>{"up A", "settings A", "B1", "A3", "A4", "state A", "B2"}));
    EXPECT_TRUE(queue.empty());
}

TEST(DeliveryQueue, DroppingStartsAgainOnlyAfterThePhoneCaughtUp) {
    NamedItems items;
    DeliveryQueue queue(1);
    EXPECT_FALSE(queue.push(items.video("A", "A1")).dropped);
    EXPECT_TRUE(queue.push(items.video("A", "A2")).droppingStarted);
    EXPECT_FALSE(queue.push(items.video("A", "A3")).droppingStarted);
    // A3 waits; nothing of A has been delivered since the drop: still the same run of drops.
    EXPECT_EQ(items.drain(queue), std::vector<std::string>{"A3"});
    // Caught up: the next drop is a new event.
    EXPECT_FALSE(queue.push(items.video("A", "A4")).dropped);
    const auto again = queue.push(items.video("A", "A5"));
    EXPECT_TRUE(again.dropped);
    EXPECT_TRUE(again.droppingStarted);
    EXPECT_EQ(items.drain(queue), std::vector<std::string>{"A5"});
}

TEST(DeliveryQueue, ConnectionChangesAndTheChannelsEventsAreNeverDropped) {
    NamedItems items;
    DeliveryQueue queue(1, 1);
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "event " + std::to_string(i);
        const auto result = queue.push(i % 2 == 0 ? items.event(name, "A") : items.event(name));
        EXPECT_EQ(result.dropped, 0u);
        EXPECT_FALSE(result.replaced);
        expected.push_back(name);
    }
    EXPECT_EQ(items.drain(queue), expected);
}

// A phone that floods one kind of message while the delivery thread is busy has only its newest
// of that kind waiting, after everything that came before it; other phones and other types are
// apart.
TEST(DeliveryQueue, OnlyTheNewestMessageOfEachTypeAndPhoneWaitsAndItComesLast) {
    NamedItems items;
    DeliveryQueue queue;
    struct Push {
        DeliveryQueue::Item item;
        bool replaced;
    };
    std::vector<Push> pushes;
    pushes.push_back({items.message("A", 101, "settings A1"), false});
    pushes.push_back({items.message("A", 103, "state A1"), false});
    pushes.push_back({items.message("B", 101, "settings B1"), false});
    pushes.push_back({items.event("down A", "A"), false});
    pushes.push_back({items.event("up A", "A"), false});
    pushes.push_back({items.message("A", 101, "settings A2"), true});  // A1 goes, A2 after "up A"
    pushes.push_back({items.message("A", 104, "apps A1"), false});
    pushes.push_back({items.video("A", "video A1"), false});
    pushes.push_back({items.message("A", 104, "apps A2"), true});
    for (size_t n = 0; n < pushes.size(); ++n) {
        SCOPED_TRACE("push " + std::to_string(n));
        EXPECT_EQ(queue.push(std::move(pushes[n].item)).replaced, pushes[n].replaced);
    }
    for (int i = 3; i <= 1000; ++i) {
        queue.push(items.message("A", 101, "settings A" + std::to_string(i)));
    }
    EXPECT_EQ(queue.size(), 7u);
    EXPECT_EQ(items.drain(queue),
              (std::vector<std::string>{"state A1", "settings B1", "down A", "up A", "video A1",
                                        "apps A2", "settings A1000"}));
}

// The bytes a phone has waiting: video frames give way, oldest first, to keep a new one within
// the bound, though the newest always waits; the bytes go back down as items are delivered.
TEST(DeliveryQueue, AVideoFrameThatPassesThePhonesByteBoundPushesOutItsOlderFrames) {
    struct Case {
        const char* name;
        std::vector<size_t> frames;  // sizes, pushed in order, with a bound of 10 bytes
        std::vector<std::string> delivered;
        size_t dropped;  // by the last push
    };
    const Case cases[] = {
        {"all fit", {2, 3, 3}, {"0", "1", "2"}, 0},
        {"the last one needs the room of one", {3, 3, 5}, {"1", "2"}, 1},
        {"the last one needs the room of two", {3, 3, 8}, {"2"}, 2},
        {"larger than the bound alone: it waits, by itself", {3, 3, 40}, {"2"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedItems items;
        DeliveryQueue queue(100, 10);
        queue.push(items.message("A", 101, "settings", 2));
        queue.push(items.video("B", "B", 9));  // another phone's bytes are its own
        DeliveryQueue::PushResult last;
        for (size_t n = 0; n < c.frames.size(); ++n) {
            last = queue.push(items.video("A", std::to_string(n), c.frames[n]));
        }
        EXPECT_EQ(last.dropped, c.dropped);
        EXPECT_LE(queue.bytesWaitingOf("A"), std::max<size_t>(10, c.frames.back() + 2));
        std::vector<std::string> expected = {"settings", "B"};
        expected.insert(expected.end(), c.delivered.begin(), c.delivered.end());
        EXPECT_EQ(items.drain(queue), expected);
        EXPECT_EQ(queue.bytesWaitingOf("A"), 0u);
        EXPECT_EQ(queue.bytesWaitingOf("B"), 0u);
    }
}

}  // namespace
}  // namespace lumivar
