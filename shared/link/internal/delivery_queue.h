// DeliveryQueue: the callbacks that wait for the delivery thread, in the order they were made.
// Video frames are the one kind that may be dropped: when a phone has more than maxWaitingVideo
// of them waiting, its oldest waiting video frame goes. Nothing else is ever dropped, and what
// stays keeps its order. Not synchronised: its owner locks.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shared/link/peer_channel.h"

namespace lumivar {

// A phone's video frames waiting at most, per phone: enough to ride out a short stall of the
// delivery thread, few enough that a long one costs a few frames' memory and shows the newest
// picture when it ends.
inline constexpr size_t kMaxWaitingVideoFrames = 3;

class DeliveryQueue {
  public:
    using Call = std::function<void(PeerChannelDelegate&)>;

    struct Item {
        Call call;
        // The phone whose video frame this is; empty for every other callback.
        std::optional<std::string> videoOf;
    };

    struct PushResult {
        bool dropped = false;          // an older video frame of the same phone was dropped
        bool droppingStarted = false;  // the first drop since that phone's video last caught up
    };

    explicit DeliveryQueue(size_t maxWaitingVideo = kMaxWaitingVideoFrames)
        : maxWaitingVideo_(maxWaitingVideo) {}

    PushResult push(Item item);
    // The oldest item; empty when nothing waits.
    [[nodiscard]] std::optional<Item> pop();

    [[nodiscard]] bool empty() const { return items_.empty(); }
    [[nodiscard]] size_t size() const { return items_.size(); }

  private:
    struct PhoneVideo {
        size_t waiting = 0;
        bool dropping = false;
    };

    void dropOldestVideoOf(const std::string& id);

    size_t maxWaitingVideo_;
    std::deque<Item> items_;
    std::map<std::string, PhoneVideo> video_;  // only phones with video waiting
};

}  // namespace lumivar
