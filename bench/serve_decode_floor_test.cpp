#include "bench/serve_decode_floor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "bench/serve_clip.h"

namespace lumivar::bench {
namespace {

constexpr int64_t kPeriod = 1'000'000'000 / 30;

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each picture goes to the send it came from, with one thread and with frame threads (which
// hand a picture out only after the next ones came in), from the first IDR picture on. The
// sends lie ahead of the clock, a period apart, so that each decode starts at its send on the
// floor's time line and a picture's latency is its hold-back in periods plus its decode.
TEST(DecodeFloorTest, GivesEachPictureToItsOwnSend) {
    const ServeClip clip = makeServeClip(320, 240, 1'000'000);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        DecodeFloor floor;
        floor.useThreads(threads);
        floor.setMeasuring(true);
        const int64_t start = nowNanos() + 60'000'000'000;
        // Frames 10 to 29 come before the clip's second IDR picture (at 30): nothing to decode.
        uint64_t sequence = 0;
        for (int round = 0; round < 2; ++round) {
            for (int number = round == 0 ? 10 : 0; number < kClipFrames; ++number) {
                ++sequence;
                floor.offer(clip.accessUnits[static_cast<size_t>(number)], sequence,
                            start + static_cast<int64_t>(sequence) * kPeriod);
            }
        }
        floor.drain();
        floor.setMeasuring(false);
        const DecodeFloor::Summary summary = floor.summary();
        EXPECT_FALSE(summary.failed);
        EXPECT_EQ(summary.offered, sequence);
        EXPECT_EQ(summary.threads, threads);
        EXPECT_GT(summary.cpuNanos, 0);
        const uint64_t firstIdr = 30 - 10 + 1;
        // The last pictures stay inside the frame threads when the decoder is flushed.
        const uint64_t last = sequence - static_cast<uint64_t>(threads - 1);
        EXPECT_EQ(summary.latencyBySequence.size(), last - firstIdr + 1);
        for (uint64_t s = firstIdr; s <= last; ++s) {
            SCOPED_TRACE(s);
            const auto found = summary.latencyBySequence.find(s);
            ASSERT_NE(found, summary.latencyBySequence.end());
            EXPECT_GE(found->second, (threads - 1) * kPeriod);
            EXPECT_LT(found->second, (threads - 1) * kPeriod + 1'000'000'000);
        }
    }
}

}  // namespace
}  // namespace lumivar::bench
