/*
 * Keeps waiting callbacks first in, first out, with a bound on video alone. push() counts each
 * phone's waiting frames in video_, and pop() lowers the count and forgets the phone at zero.
 * items_ and these counts must change together, or the bound would drift.
 */
#include "shared/link/internal/delivery_queue.h"

#include <algorithm>
#include <utility>

namespace lumivar {

DeliveryQueue::PushResult DeliveryQueue::push(Item item) {
    PushResult result;
    if (item.videoOf) {
        PhoneVideo& video = video_[*item.videoOf];
        // A drop replaces one frame with another, so the count stays: with a bound of 2 and A1, A2
        // waiting, A3 removes A1 and waiting remains 2.
        if (video.waiting == maxWaitingVideo_) {
            dropOldestVideoOf(*item.videoOf);
            result.dropped = true;
            result.droppingStarted = !video.dropping;
            video.dropping = true;
        } else {
            ++video.waiting;
        }
    }
    items_.push_back(std::move(item));
    return result;
}

std::optional<DeliveryQueue::Item> DeliveryQueue::pop() {
    if (items_.empty()) {
        return std::nullopt;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.videoOf) {
        const auto found = video_.find(*item.videoOf);
        if (found != video_.end() && --found->second.waiting == 0) {
            // Caught up: a later drop for this phone is a new event.
            video_.erase(found);
        }
    }
    return item;
}

void DeliveryQueue::dropOldestVideoOf(const std::string& id) {
    const auto oldest = std::find_if(items_.begin(), items_.end(),
                                     [&](const Item& each) { return each.videoOf == id; });
    if (oldest != items_.end()) {
        items_.erase(oldest);
    }
}

}  // namespace lumivar
