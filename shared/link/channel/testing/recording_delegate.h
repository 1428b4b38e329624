// RecordingDelegate: a channel delegate for tests that keeps every callback as a line of one
// timeline, so that tests can wait for a line and check the order of events. Lines: "up ID",
// "down ID", "data ID TYPE PAYLOAD" (a payload above kShownPayload bytes as "<size> bytes: " and
// its first 16 bytes), "handshake" (every first attempt ended), "handshake at the limit". Other
// events may be noted into the same timeline (LinkLogRecorder notes the link's log lines).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/link/channel/peer_channel.h"

namespace lumivar::testing {

class RecordingDelegate : public PeerChannelDelegate {
  public:
    static constexpr size_t kShownPayload = 4096;
    static constexpr std::chrono::seconds kGenerous{10};

    bool channelShouldAcceptData(uint32_t type) override { return type != rejectedType; }
    void channelDidReceiveData(FramePayload&& data, uint32_t type,
                               const std::string& deviceId) override {
        const std::string text(data.begin(), data.end());
        note("data " + deviceId + " " + std::to_string(type) + " " +
             (text.size() <= kShownPayload
                  ? text
                  : std::to_string(text.size()) + " bytes: " + text.substr(0, 16)));
    }
    void channelDidChangeConnection(bool connected, const std::string& deviceId) override {
        if (onConnection) {
            onConnection(connected, deviceId);
        }
        note((connected ? "up " : "down ") + deviceId);
    }
    void channelHandshakesComplete(bool allEnded) override {
        note(allEnded ? "handshake" : "handshake at the limit");
    }

    void note(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
    }

    // Waits until a line equal to line has been seen count times.
    bool waitFor(const std::string& line, size_t count = 1,
                 std::chrono::milliseconds timeout = kGenerous) {
        return waitUntil(
            [&](const std::vector<std::string>&) { return countLocked(line) >= count; }, timeout);
    }
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& condition,
                   std::chrono::milliseconds timeout = kGenerous) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return condition(lines_); });
    }
    size_t count(const std::string& line) {
        std::lock_guard lock(mutex_);
        return countLocked(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The thread of the last line noted.
    std::thread::id callbackThread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

    uint32_t rejectedType = 0;
    // Called on the delivery thread before a connection line is noted.
    std::function<void(bool, const std::string&)> onConnection;

  private:
    size_t countLocked(const std::string& line) const {
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread::id thread_;
};

}  // namespace lumivar::testing
