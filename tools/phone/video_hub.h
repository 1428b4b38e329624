// The simulator's video streams, one per picture size and frame rate, shared by every
// connection that wants that stream. A stream starts with its first subscriber and stops with
// its last. Everything here runs on the network thread; frames from the stream workers are
// posted to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "tools/phone/model/phone_camera.h"
#include "tools/phone/video_stream.h"

namespace lumivar::phone {

class VideoHub final : public PhoneCamera {
  public:
    using SourceFactory = std::function<std::unique_ptr<FrameSource>(const StreamKey&)>;
    // Told of each frame after it was handed to a stream's subscribers, with the steady clock's
    // time (nanoseconds) just before the first of them got it.
    using HandedObserver = std::function<void(const VideoFrame&, int64_t handedNanos)>;

    // makeSource runs on a stream's worker thread; handed (may be empty) on the network thread.
    VideoHub(asio::any_io_executor executor, SourceFactory makeSource, HandedObserver handed = {});
    ~VideoHub() override;
    VideoHub(const VideoHub&) = delete;
    VideoHub& operator=(const VideoHub&) = delete;

    // Moves the subscriber to the stream for key (starting it if needed) and asks that stream
    // for a keyframe, since the subscriber joins mid-stream.
    void subscribe(uint64_t subscriber, const StreamKey& key, Receiver receiver) override;
    // Leaves whatever stream it was on; nothing when it was on none.
    void unsubscribe(uint64_t subscriber) override;
    void requestKeyframe(uint64_t subscriber) override;

    [[nodiscard]] size_t streamCount() const { return streams_.size(); }

  private:
    struct Entry {
        std::map<uint64_t, Receiver> receivers;
        std::unique_ptr<VideoStream> stream;
    };

    static void deliver(const std::weak_ptr<Entry>& entry, const VideoFrame& frame,
                        const HandedObserver& handed);

    asio::any_io_executor executor_;
    SourceFactory makeSource_;
    HandedObserver handed_;
    std::map<StreamKey, std::shared_ptr<Entry>> streams_;
    std::map<uint64_t, StreamKey> subscriptions_;
};

}  // namespace lumivar::phone
