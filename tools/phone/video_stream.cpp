/*
 * Runs a frame source on its own thread, paced by a steady clock, until the destructor sets
 * stopping_ and wakes it. Each round asks for one access unit, delivers it unless it is empty,
 * then sleeps until the next due time. mutex_ guards stopping_, while keyframe requests arrive
 * through an atomic flag.
 */
#include "tools/phone/video_stream.h"

#include <chrono>
#include <iostream>

#include "shared/video/annex_b.h"

namespace lumivar::phone {

VideoStream::VideoStream(double fps, SourceFactory makeSource, Delivery deliver)
    : fps_(fps), deliver_(std::move(deliver)) {
    worker_ = std::thread(
        [this, makeSource = std::move(makeSource)]() mutable { run(std::move(makeSource)); });
}

VideoStream::~VideoStream() {
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void VideoStream::run(SourceFactory makeSource) {
    try {
        std::unique_ptr<FrameSource> source = makeSource();
        if (!source) {
            return;
        }
        using Clock = std::chrono::steady_clock;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps_));
        Clock::time_point due = Clock::now();
        for (;;) {
            // Reading and clearing are one step, so a request made while the source works is kept
            // for the next round.
            std::vector<uint8_t> unit = source->nextAccessUnit(keyframeWanted_.exchange(false));
            if (!unit.empty()) {
                // Must be worked out before the unit is moved from.
                const bool keyframe = isIdrAccessUnit(unit);
                deliver_({std::make_shared<const std::vector<uint8_t>>(std::move(unit)), keyframe});
            }
            due += period;
            // A source slower than the rate falls behind for good; pictures are not made up
            // for later in a burst.
            if (const auto now = Clock::now(); due < now) {
                due = now;
            }
            std::unique_lock lock(mutex_);
            // False means the due time came without a stop, so the loop goes on to the next frame.
            if (wake_.wait_until(lock, due, [this] { return stopping_; })) {
                return;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "lumivar-phone: video stream stopped: " << error.what() << '\n';
    }
}

}  // namespace lumivar::phone
