#include "tools/phone/video_hub.h"

#include <vector>

#include <asio/post.hpp>

namespace lumivar::phone {

VideoHub::VideoHub(asio::any_io_executor executor, SourceFactory makeSource)
    : _executor(std::move(executor)), _makeSource(std::move(makeSource)) {}

VideoHub::~VideoHub() {
    // Each stream's worker is joined here; frames it already posted find their entry gone.
    _streams.clear();
}

void VideoHub::subscribe(uint64_t subscriber, const StreamKey& key, Receiver receiver) {
    if (const auto current = _subscriptions.find(subscriber);
        current != _subscriptions.end() && current->second == key) {
        _streams.at(key)->receivers[subscriber] = std::move(receiver);
        return;
    }
    unsubscribe(subscriber);
    auto& entry = _streams[key];
    if (entry) {
        entry->stream->requestKeyframe();
    } else {
        entry = std::make_shared<Entry>();
        std::weak_ptr<Entry> weak = entry;
        auto executor = _executor;
        entry->stream = std::make_unique<VideoStream>(
            key.fps, [makeSource = _makeSource, key] { return makeSource(key); },
            [weak, executor](VideoFrame frame) {
                asio::post(executor, [weak, frame = std::move(frame)] { deliver(weak, frame); });
            });
    }
    entry->receivers[subscriber] = std::move(receiver);
    _subscriptions[subscriber] = key;
}

void VideoHub::unsubscribe(uint64_t subscriber) {
    const auto found = _subscriptions.find(subscriber);
    if (found == _subscriptions.end()) {
        return;
    }
    const auto stream = _streams.find(found->second);
    _subscriptions.erase(found);
    if (stream == _streams.end()) {
        return;
    }
    stream->second->receivers.erase(subscriber);
    if (stream->second->receivers.empty()) {
        _streams.erase(stream);
    }
}

void VideoHub::requestKeyframe(uint64_t subscriber) {
    const auto found = _subscriptions.find(subscriber);
    if (found == _subscriptions.end()) {
        return;
    }
    if (const auto stream = _streams.find(found->second); stream != _streams.end()) {
        stream->second->stream->requestKeyframe();
    }
}

void VideoHub::deliver(const std::weak_ptr<Entry>& weak, const VideoFrame& frame) {
    // A receiver may unsubscribe (its connection closed) while the frame is handed out, so the
    // receivers are looked up one by one rather than iterated in place.
    const auto entry = weak.lock();
    if (!entry) {
        return;
    }
    std::vector<uint64_t> subscribers;
    subscribers.reserve(entry->receivers.size());
    for (const auto& [subscriber, receiver] : entry->receivers) {
        subscribers.push_back(subscriber);
    }
    for (const uint64_t subscriber : subscribers) {
        const auto receiver = entry->receivers.find(subscriber);
        if (receiver != entry->receivers.end()) {
            auto call = receiver->second;
            call(frame);
        }
    }
}

}  // namespace lumivar::phone
