// The camera-service benchmark's phone: it listens as a phone does, tells every computer that
// connects that its camera is on at the clip's size, and sends the clip's access units in a loop at
// 30 fps to the connection that asks for video, or, for the GStreamer peer, into a pipe. Each
// frame's send time, taken just before its first byte is written, goes into a table by its
// number in the clip, where a consumer that recognises the frame finds it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback.h"
#include "bench/serve_clip.h"

namespace lumivar::bench {

struct FrameSend {
    uint64_t sequence = 0;  // from 1, counting every frame sent
    int64_t sentNanos = 0;  // steady clock
};

// The latest send of each of the clip's frames. Written by the sending thread, read by consumers.
class SendTable {
  public:
    void record(int number, uint64_t sequence, int64_t sentNanos);
    [[nodiscard]] FrameSend latest(int number) const;

  private:
    mutable std::mutex mutex_;
    std::array<FrameSend, kClipFrames> sends_{};
};

enum class SendTo { nobody, phoneConnection, pipe, callback };

// Takes the frame of this number in the clip in place of a connection; true when it was taken.
using FrameCallback = std::function<bool(int number)>;
// Told of each access unit sent to a connection or a pipe (its bytes borrowed from the clip), on
// the sending thread, just before its first byte goes out.
using SendObserver =
    std::function<void(std::span<const uint8_t> unit, uint64_t sequence, int64_t sentNanos)>;

class ServePhone {
  public:
    // Empty when no loopback socket could be bound. Sends clip until setClip.
    [[nodiscard]] static std::unique_ptr<ServePhone> open(const ServeClip& clip);
    ~ServePhone();
    ServePhone(const ServePhone&) = delete;
    ServePhone& operator=(const ServePhone&) = delete;

    [[nodiscard]] uint16_t port() const { return listener_.port(); }
    [[nodiscard]] const SendTable& sends() const { return sends_; }
    [[nodiscard]] uint64_t framesSent() const { return sent_.load(); }

    // Where the frames go from now on: to the connection whose last state asked for video (none
    // sent while none does), into pipeFd (borrowed until the next call), or to callback (on the
    // sending thread).
    void sendTo(SendTo target, int pipeFd = -1, FrameCallback callback = {});
    // Tells observer of every frame sent from now on; none stops it.
    void observeSends(SendObserver observer);
    // From now on sends clip (borrowed until the next call), and tells every connection its
    // new size, as a phone whose resolution changes does.
    void setClip(const ServeClip& clip);
    // True once a connection's last state asks for video, within timeout.
    [[nodiscard]] bool awaitTransmitting(std::chrono::milliseconds timeout) const;

  private:
    struct Connection;
    ServePhone(const ServeClip& clip, LoopbackListener listener);
    void acceptLoop();
    void sendLoop();
    void sendOne(uint64_t sequence);
    [[nodiscard]] std::string settingsJSON() const;
    [[nodiscard]] std::shared_ptr<Connection> transmitting() const;

    const ServeClip* clip_;  // under mutex_
    LoopbackListener listener_;
    SendTable sends_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sent_{0};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
    SendTo target_ = SendTo::nobody;
    int pipeFd_ = -1;
    FrameCallback callback_;
    SendObserver observer_;
    std::thread acceptor_;
    std::thread sender_;
};

}  // namespace lumivar::bench
