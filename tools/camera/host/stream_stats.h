// StreamStats: live figures of a camera stream as a client sees it: coded frames, black
// pictures, drops (gaps in the samples' sequence numbers), frames per second and bitrate over the
// last second, picture size. A sink like the writers; the figures may be read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "tools/camera/sample_sink.h"

namespace lumivar {

struct StreamFigures {
    uint64_t frames = 0;  // coded samples
    uint64_t blackPictures = 0;
    uint64_t drops = 0;          // samples missing between two that arrived
    uint64_t bytes = 0;          // of the coded samples
    double seconds = 0;          // since the stats were made
    double framesPerSecond = 0;  // over the last second
    double bitsPerSecond = 0;    // over the last second
    int32_t width = 0;           // of the latest coded sample; 0 before the first
    int32_t height = 0;
};

class StreamStats : public SampleSink {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit StreamStats(Now now = Clock::now);

    void consume(CMSampleBufferRef sample) override;
    [[nodiscard]] StreamFigures figures() const;

  private:
    struct Arrival {
        Clock::time_point time;
        uint64_t bytes;
    };
    void forgetBefore(Clock::time_point time) const;

    Now now_;
    Clock::time_point start_;
    mutable std::mutex mutex_;
    StreamFigures totals_;
    std::optional<uint64_t> lastSequenceNumber_;
    mutable std::deque<Arrival> lastSecond_;
};

}  // namespace lumivar
