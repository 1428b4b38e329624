#include "bench/serve_consumer_record.h"

namespace lumivar::bench {
namespace {

// A frame whose latest send lies further back is an old picture shown again, not a late frame.
constexpr int64_t kStaleNanos = 1'000'000'000;

}  // namespace

void ConsumerRecord::setMeasuring(bool measuring) {
    std::lock_guard lock(mutex_);
    if (measuring && !measuring_) {
        summary_ = {};  // each measured time is a row of its own
    }
    measuring_ = measuring;
}

void ConsumerRecord::arrived(std::optional<int> number, int64_t takenNanos) {
    std::lock_guard lock(mutex_);
    ++taken_;
    if (!measuring_) {
        return;
    }
    ++summary_.buffers;
    if (!number || *number >= kClipFrames) {
        ++summary_.unnumbered;
        return;
    }
    const FrameSend send = sends_.latest(*number);
    const int64_t latency = takenNanos - send.sentNanos;
    if (send.sequence <= lastSequence_ || latency < 0 || latency > kStaleNanos) {
        ++summary_.repeated;
        return;
    }
    lastSequence_ = send.sequence;
    summary_.latencies.push_back(latency);
    summary_.sequences.push_back(send.sequence);
}

ConsumerRecord::Summary ConsumerRecord::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

uint64_t ConsumerRecord::buffersTaken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

}  // namespace lumivar::bench
