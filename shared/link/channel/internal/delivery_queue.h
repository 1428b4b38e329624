// DeliveryQueue: the callbacks that wait for the delivery thread, in the order they were made,
// bounded per phone. A phone's messages are kept by kind:
//   - a video frame is queued after the phone's oldest waiting frames have gone until fewer than
//     maxWaitingVideo frames wait and the new one fits in maxWaitingBytes of the phone's payload
//     (so its newest frame always waits, however large);
//   - of every other message type a phone sends (settings, state, its applications ...), only
//     the newest waits: a newer one takes the place of the one waiting, at the back, so that the
//     newest always arrives and arrives after what came before it;
//   - connection changes and the channel's own events always wait, in order.
// What stays keeps its order. Not synchronised: its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shared/link/channel/peer_channel.h"

namespace lumivar {

// A phone's video frames waiting at most, per phone: enough to ride out a short stall of the
// delivery thread, few enough that a long one costs a few frames' memory and shows the newest
// picture when it ends.
inline constexpr size_t kMaxWaitingVideoFrames = 3;
// A phone's payload bytes waiting at most before its older video frames give way: a few of the
// largest real access units, far below what a hostile phone could send in 64 MiB frames.
inline constexpr size_t kMaxWaitingBytesPerPhone = 16 * 1024 * 1024;

class DeliveryQueue {
  public:
    using Call = std::function<void(PeerChannelDelegate&)>;

    enum class Keep {
        every,         // a connection change or the channel's own event: never dropped
        newestOfType,  // a message of which only the newest matters
        videoFrame,    // dropped, oldest first, beyond the phone's bounds
    };

    struct Item {
        Call call;
        // Whose message it is; empty for the channel's own events.
        std::string phone;
        Keep keep = Keep::every;
        uint32_t type = 0;
        size_t bytes = 0;  // payload bytes, counted against the phone's bound
    };

    struct PushResult {
        size_t dropped = 0;            // older video frames of the same phone dropped
        bool droppingStarted = false;  // the first drop since that phone's video last caught up
        bool replaced = false;         // an older message of the same type and phone went
    };

    explicit DeliveryQueue(size_t maxWaitingVideo = kMaxWaitingVideoFrames,
                           size_t maxWaitingBytes = kMaxWaitingBytesPerPhone)
        : maxWaitingVideo_(maxWaitingVideo), maxWaitingBytes_(maxWaitingBytes) {}

    PushResult push(Item item);
    // The oldest item; empty when nothing waits.
    [[nodiscard]] std::optional<Item> pop();

    [[nodiscard]] bool empty() const { return items_.empty(); }
    [[nodiscard]] size_t size() const { return items_.size(); }
    // The payload bytes of a phone's messages waiting.
    [[nodiscard]] size_t bytesWaitingOf(const std::string& phone) const;

  private:
    // What waits of one phone; only phones with something waiting have one.
    struct PhoneWaiting {
        size_t items = 0;
        size_t videoFrames = 0;
        size_t bytes = 0;
        bool dropping = false;
    };

    [[nodiscard]] bool isDropping(const std::string& phone) const;
    // An older video frame of the phone must go before one of bytes is queued.
    [[nodiscard]] bool mustDropVideoFor(const std::string& phone, size_t bytes) const;
    // Removes the first waiting item of the phone that matches, if any; true when one went.
    bool eraseFirst(const std::string& phone, const std::function<bool(const Item&)>& matches);
    void count(const Item& item);
    void uncount(const Item& item);

    size_t maxWaitingVideo_;
    size_t maxWaitingBytes_;
    std::deque<Item> items_;
    std::map<std::string, PhoneWaiting> phones_;
};

}  // namespace lumivar
