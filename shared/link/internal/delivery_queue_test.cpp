#include "shared/link/internal/delivery_queue.h"

#include <gtest/gtest.h>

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
    DeliveryQueue::Item video(const std::string& phone, const std::string& name) {
        return {record(name), phone};
    }
    DeliveryQueue::Item other(const std::string& name) { return {record(name), std::nullopt}; }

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
    pushes.push_back({items.other("up A"), false, false});
    pushes.push_back({items.video("A", "A1"), false, false});
    pushes.push_back({items.video("A", "A2"), false, false});
    pushes.push_back({items.other("settings A"), false, false});
    pushes.push_back({items.video("B", "B1"), false, false});  // B has a bound of its own
    pushes.push_back({items.video("A", "A3"), true, true});    // A1 goes
    pushes.push_back({items.video("A", "A4"), true, false});   // A2 goes; dropping goes on
    pushes.push_back({items.other("state A"), false, false});
    pushes.push_back({items.video("B", "B2"), false, false});
    for (size_t n = 0; n < pushes.size(); ++n) {
        SCOPED_TRACE("push " + std::to_string(n));
        const auto result = queue.push(std::move(pushes[n].item));
        EXPECT_EQ(result.dropped, pushes[n].dropped);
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

TEST(DeliveryQueue, NeverDropsWhatIsNotVideo) {
    NamedItems items;
    DeliveryQueue queue(1);
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "message " + std::to_string(i);
        EXPECT_FALSE(queue.push(items.other(name)).dropped);
        expected.push_back(name);
    }
    EXPECT_EQ(items.drain(queue), expected);
}

}  // namespace
}  // namespace lumivar
