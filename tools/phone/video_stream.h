// One running video stream: a worker thread that takes access units from a source at a fixed
// frame rate and hands each to a delivery function. The heavy work (drawing, encoding) stays off
// the network thread; delivery is expected to post the frame over to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/phone/frame_source.h"
#include "tools/phone/model/phone_camera.h"

namespace lumivar::phone {

class VideoStream {
  public:
    using SourceFactory = std::function<std::unique_ptr<FrameSource>()>;
    using Delivery = std::function<void(VideoFrame)>;

    // The source is made on the worker thread (opening an encoder takes a while). A factory
    // that returns null ends the stream at once.
    VideoStream(double fps, SourceFactory makeSource, Delivery deliver);
    // Stops the worker and waits for it; no delivery happens afterwards.
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // The next frame the source makes is an IDR picture, where the source can do that.
    void requestKeyframe() { keyframeWanted_ = true; }

  private:
    void run(SourceFactory makeSource);

    const double fps_;
    Delivery deliver_;
    std::atomic<bool> keyframeWanted_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace lumivar::phone
