#include "tools/camera/host/stream_stats.h"

#include <algorithm>

#include "tools/camera/compressed_sample.h"

namespace lumivar {
namespace {

constexpr auto kWindow = std::chrono::seconds(1);

double secondsBetween(StreamStats::Clock::time_point from, StreamStats::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

StreamStats::StreamStats(Now now) : now_(std::move(now)), start_(now_()) {}

void StreamStats::consume(CMSampleBufferRef sample) {
    const Clock::time_point time = now_();
    std::lock_guard lock(mutex_);
    if (isPictureSample(sample)) {
        ++totals_.blackPictures;  // carries no sequence number of the phone's stream
        return;
    }
    const uint64_t sequenceNumber = CMIOSampleBufferGetSequenceNumber(sample);
    // A number at or below the last one is a stream that started counting again, not a gap.
    if (lastSequenceNumber_ && sequenceNumber > *lastSequenceNumber_ + 1) {
        totals_.drops += sequenceNumber - *lastSequenceNumber_ - 1;
    }
    lastSequenceNumber_ = sequenceNumber;

    const uint64_t bytes = CMSampleBufferGetTotalSampleSize(sample);
    ++totals_.frames;
    totals_.bytes += bytes;
    const CMVideoDimensions size =
        CMVideoFormatDescriptionGetDimensions(CMSampleBufferGetFormatDescription(sample));
    totals_.width = size.width;
    totals_.height = size.height;
    lastSecond_.push_back({time, bytes});
    forgetBefore(time - kWindow);
}

void StreamStats::forgetBefore(Clock::time_point time) const {
    while (!lastSecond_.empty() && lastSecond_.front().time <= time) {
        lastSecond_.pop_front();
    }
}

StreamFigures StreamStats::figures() const {
    const Clock::time_point time = now_();
    std::lock_guard lock(mutex_);
    forgetBefore(time - kWindow);
    StreamFigures figures = totals_;
    figures.seconds = secondsBetween(start_, time);
    // Over the first second the window is as long as the stats have been running.
    const double window = std::min(1.0, figures.seconds);
    if (window > 0) {
        uint64_t bytes = 0;
        for (const Arrival& arrival : lastSecond_) {
            bytes += arrival.bytes;
        }
        figures.framesPerSecond = static_cast<double>(lastSecond_.size()) / window;
        figures.bitsPerSecond = static_cast<double>(bytes) * 8 / window;
    }
    return figures;
}

}  // namespace lumivar
