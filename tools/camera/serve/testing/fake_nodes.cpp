/*
 * Plays a camera node and its factory in memory, so that a test can act as the consumers. The code
 * under test offers formats and pushes frames, while the test negotiates, sets the consumer count
 * and waits for results. A mutex in each object guards its changing state, and changed_ wakes the
 * waiting calls. Listener calls are made after the lock is released, since a listener may come
 * back to the node, whose mutex is not recursive.
 */
#include "tools/camera/serve/testing/fake_nodes.h"

#include <chrono>

namespace lumivar::testing {

using namespace std::chrono_literals;

FakeNode::FakeNode(NodeProperties properties, std::vector<NodeFormat> formats,
                   CameraNodeListener& listener)
    : properties_(std::move(properties)), listener_(listener), formats_(std::move(formats)) {}

void FakeNode::setFormats(std::vector<NodeFormat> formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
    changed_.notify_all();
}

std::optional<NodeFormat> FakeNode::negotiated() const {
    std::lock_guard lock(mutex_);
    return negotiated_;
}

// Counts a drop, without calling write, when no buffer is free or nobody consumes. Otherwise write
// fills a fresh buffer of capacity_ bytes and returns how many it used: 100 keeps the first 100
// bytes as a pushed frame, 0 keeps none but push still returns true. write runs under the lock, so
// it must not call this node's locking methods.
bool FakeNode::push(const std::function<size_t(std::span<uint8_t> buffer)>& write) {
    std::lock_guard lock(mutex_);
    if (!buffersFree_ || consumers_ == 0) {
        ++dropped_;
        return false;
    }
    std::vector<uint8_t> buffer(capacity_);
    const size_t written = write(buffer);
    if (written > 0) {
        buffer.resize(written);
        pushed_.push_back(std::move(buffer));
        changed_.notify_all();
    }
    return true;
}

uint64_t FakeNode::framesServed() const {
    std::lock_guard lock(mutex_);
    return pushed_.size();
}

uint64_t FakeNode::framesDropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

int FakeNode::consumers() const {
    std::lock_guard lock(mutex_);
    return consumers_;
}

void FakeNode::negotiate(std::optional<NodeFormat> format) {
    {
        std::lock_guard lock(mutex_);
        negotiated_ = format;
    }
    listener_.formatChanged(format);
}

// Only the changes between none and some reach the listener: 0 to 2 reports true, 2 to 1 nothing,
// 1 to 0 false.
void FakeNode::setConsumers(int consumers) {
    int before = 0;
    {
        std::lock_guard lock(mutex_);
        before = consumers_;
        consumers_ = consumers;
    }
    if (before == 0 && consumers > 0) {
        listener_.streamingChanged(true);
    } else if (before > 0 && consumers == 0) {
        listener_.streamingChanged(false);
    }
}

void FakeNode::setBuffersFree(bool free) {
    std::lock_guard lock(mutex_);
    buffersFree_ = free;
}

void FakeNode::setBufferCapacity(size_t bytes) {
    std::lock_guard lock(mutex_);
    capacity_ = bytes;
}

std::vector<std::vector<uint8_t>> FakeNode::pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_;
}

std::vector<NodeFormat> FakeNode::formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
}

// False when the minute passes first. Only pushes that wrote something count.
bool FakeNode::waitForPushed(size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return pushed_.size() >= count; });
}

std::shared_ptr<CameraNode> FakeCameras::addNode(NodeProperties properties,
                                                 std::vector<NodeFormat> formats,
                                                 CameraNodeListener& listener) {
    auto node = std::make_shared<FakeNode>(std::move(properties), std::move(formats), listener);
    std::lock_guard lock(mutex_);
    // Kept as a weak pointer, so the list does not keep the node alive: once its owners drop it,
    // nodes() leaves it out.
    nodes_.push_back(node);
    changed_.notify_all();
    return node;
}

std::vector<std::shared_ptr<FakeNode>> FakeCameras::nodes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeNode>> alive;
    for (const auto& node : nodes_) {
        if (auto locked = node.lock()) {
            alive.push_back(locked);
        }
    }
    return alive;
}

bool FakeCameras::waitForNodes(size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
        size_t alive = 0;
        for (const auto& node : nodes_) {
            alive += node.expired() ? 0 : 1;
        }
        return alive >= count;
    });
}

}  // namespace lumivar::testing
