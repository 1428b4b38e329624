#include "shared/link/channel/internal/delivery_queue.h"

#include <algorithm>
#include <utility>

namespace lumivar {

DeliveryQueue::PushResult DeliveryQueue::push(Item item) {
    PushResult result;
    if (item.keep == Keep::newestOfType) {
        result.replaced = eraseFirst(item.phone, [&](const Item& each) {
            return each.keep == Keep::newestOfType && each.type == item.type;
        });
    }
    bool wasDropping = false;
    if (item.keep == Keep::videoFrame) {
        wasDropping = isDropping(item.phone);
        while (mustDropVideoFor(item.phone, item.bytes) &&
               eraseFirst(item.phone,
                          [](const Item& each) { return each.keep == Keep::videoFrame; })) {
            ++result.dropped;
        }
        result.droppingStarted = result.dropped > 0 && !wasDropping;
    }
    const std::string phone = item.phone;
    count(item);
    items_.push_back(std::move(item));
    if (result.dropped > 0 || wasDropping) {
        // Dropping is not catching up: the run of drops goes on.
        phones_[phone].dropping = true;
    }
    return result;
}

std::optional<DeliveryQueue::Item> DeliveryQueue::pop() {
    if (items_.empty()) {
        return std::nullopt;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    uncount(item);
    return item;
}

size_t DeliveryQueue::bytesWaitingOf(const std::string& phone) const {
    const auto found = phones_.find(phone);
    return found == phones_.end() ? 0 : found->second.bytes;
}

bool DeliveryQueue::isDropping(const std::string& phone) const {
    const auto found = phones_.find(phone);
    return found != phones_.end() && found->second.dropping;
}

bool DeliveryQueue::mustDropVideoFor(const std::string& phone, size_t bytes) const {
    const auto found = phones_.find(phone);
    if (found == phones_.end()) {
        return false;
    }
    const PhoneWaiting& waiting = found->second;
    return waiting.videoFrames > 0 &&
           (waiting.videoFrames >= maxWaitingVideo_ || waiting.bytes + bytes > maxWaitingBytes_);
}

bool DeliveryQueue::eraseFirst(const std::string& phone,
                               const std::function<bool(const Item&)>& matches) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& each) {
        return each.phone == phone && matches(each);
    });
    if (found == items_.end()) {
        return false;
    }
    Item gone = std::move(*found);
    items_.erase(found);
    uncount(gone);
    return true;
}

void DeliveryQueue::count(const Item& item) {
    if (item.phone.empty()) {
        return;
    }
    PhoneWaiting& waiting = phones_[item.phone];
    ++waiting.items;
    waiting.bytes += item.bytes;
    if (item.keep == Keep::videoFrame) {
        ++waiting.videoFrames;
    }
}

void DeliveryQueue::uncount(const Item& item) {
    const auto found = phones_.find(item.phone);
    if (found == phones_.end()) {
        return;
    }
    PhoneWaiting& waiting = found->second;
    --waiting.items;
    waiting.bytes -= item.bytes;
    if (item.keep == Keep::videoFrame && --waiting.videoFrames == 0) {
        // Caught up: a later drop for this phone is a new event.
        waiting.dropping = false;
    }
    if (waiting.items == 0) {
        phones_.erase(found);
    }
}

}  // namespace lumivar
