/*
 * Maps each stream key to a shared entry and each subscriber to its key, and hands a stream's
 * frames to the receivers in its entry. The first subscriber to a key creates the entry and its
 * worker, and the last one leaving drops both. Frames go from the worker through asio::post to
 * deliver on the executor. Both maps are used without a lock, so calls to the hub must not overlap
 * with each other or with deliver.
 */
#include "tools/phone/video_hub.h"

#include <chrono>
#include <vector>

#include <asio/post.hpp>

namespace lumivar::phone {

VideoHub::VideoHub(asio::any_io_executor executor, SourceFactory makeSource, HandedObserver handed)
    : executor_(std::move(executor)),
      makeSource_(std::move(makeSource)),
      handed_(std::move(handed)) {}

VideoHub::~VideoHub() {
    // Each stream's worker is joined here; frames it already posted find their entry gone.
    streams_.clear();
}

void VideoHub::subscribe(uint64_t subscriber, const StreamKey& key, Receiver receiver) {
    // Renewing the same key swaps the receiver and nothing else. Falling through to unsubscribe
    // would stop and restart the stream when this is its one subscriber.
    if (const auto current = subscriptions_.find(subscriber);
        current != subscriptions_.end() && current->second == key) {
        streams_.at(key)->receivers[subscriber] = std::move(receiver);
        return;
    }
    unsubscribe(subscriber);
    auto& entry = streams_[key];
    if (entry) {
        entry->stream->requestKeyframe();
    } else {
        entry = std::make_shared<Entry>();
        // The entry owns the stream and the stream owns this callback, so a shared pointer here
        // would form a cycle and the worker would never be stopped. The hub itself is not
        // captured, so a frame still queued after its end finds an expired pointer.
        std::weak_ptr<Entry> weak = entry;
        auto executor = executor_;
        entry->stream = std::make_unique<VideoStream>(
            key.fps, [makeSource = makeSource_, key] { return makeSource(key); },
            [weak, executor, handed = handed_](VideoFrame frame) {
                asio::post(executor, [weak, handed, frame = std::move(frame)] {
                    deliver(weak, frame, handed);
                });
            });
    }
    entry->receivers[subscriber] = std::move(receiver);
    subscriptions_[subscriber] = key;
}

void VideoHub::unsubscribe(uint64_t subscriber) {
    const auto found = subscriptions_.find(subscriber);
    if (found == subscriptions_.end()) {
        return;
    }
    const auto stream = streams_.find(found->second);
    subscriptions_.erase(found);
    if (stream == streams_.end()) {
        return;
    }
    stream->second->receivers.erase(subscriber);
    if (stream->second->receivers.empty()) {
        // Dropping the entry destroys its VideoStream, which waits for the worker. When deliver
        // holds the entry at that moment, this happens as deliver returns.
        streams_.erase(stream);
    }
}

void VideoHub::requestKeyframe(uint64_t subscriber) {
    const auto found = subscriptions_.find(subscriber);
    if (found == subscriptions_.end()) {
        return;
    }
    if (const auto stream = streams_.find(found->second); stream != streams_.end()) {
        stream->second->stream->requestKeyframe();
    }
}

void VideoHub::deliver(const std::weak_ptr<Entry>& weak, const VideoFrame& frame,
                       const HandedObserver& handed) {
    // A receiver may unsubscribe (its connection closed) while the frame is handed out, so the
    // receivers are looked up one by one rather than iterated in place.
    const auto entry = weak.lock();
    if (!entry) {
        return;
    }
    const int64_t handedNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    std::vector<uint64_t> subscribers;
    subscribers.reserve(entry->receivers.size());
    for (const auto& [subscriber, receiver] : entry->receivers) {
        subscribers.push_back(subscriber);
    }
    for (const uint64_t subscriber : subscribers) {
        const auto receiver = entry->receivers.find(subscriber);
        if (receiver != entry->receivers.end()) {
            // The copy keeps the callable alive when the call unsubscribes its own subscriber,
            // which erases the map element it came from.
            auto call = receiver->second;
            call(frame);
        }
    }
    if (handed) {
        handed(frame, handedNanos);
    }
}

}  // namespace lumivar::phone
