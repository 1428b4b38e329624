/*
 * Feeds StreamStats a clip of coded samples and a black picture and checks the figures it gives
 * back. The fixture makes the clip anew for each test and supplies a clock that reads its now_
 * field, so a test moves time by assigning that field and never waits. StreamStats reads the clock
 * as soon as it is made, so now_ has to hold the start time by then.
 */
#include "tools/camera/host/stream_stats.h"

#include <gtest/gtest.h>

#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

class StreamStatsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::EncoderSettings settings;
        settings.width = 320;
        settings.height = 240;
        settings.frames = 12;
        samples_ = testing::codedSamples(settings, decoder_);  // sequence numbers 1 to 12
    }
    // The closure reads now_ at each call, so moving now_ also reaches a StreamStats that already
    // exists.
    StreamStats::Now clock() {
        return [this] { return now_; };
    }

    Decoder decoder_;
    std::vector<CFRef<CMSampleBufferRef>> samples_;
    StreamStats::Clock::time_point now_{};
};

TEST_F(StreamStatsTest, DropsAreTheGapsInSequenceNumbersAndARestartIsNoGap) {
    struct Case {
        const char* name;
        std::vector<size_t> fed;  // indexes into the clip: sequence number minus 1
        uint64_t drops;
    };
    // "Two gaps" feeds the numbers 1, 2, 5, 6, 10: 5 - 2 - 1 = 2 missing and 10 - 6 - 1 = 3,
    // together 5. "Counting starts again" feeds 6, 7, 1, 2: the 1 is below 7, so it adds nothing
    // and becomes the number the 2 is compared with.
    const Case cases[] = {
        {"every sample", {0, 1, 2, 3, 4}, 0},
        {"joined late", {4, 5, 6}, 0},
        {"two gaps", {0, 1, 4, 5, 9}, 5},
        {"counting starts again", {5, 6, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, or the last sequence number and the totals of the case before
        // would carry over.
        StreamStats stats(clock());
        for (size_t index : c.fed) {
            stats.consume(samples_[index].get());
        }
        const StreamFigures figures = stats.figures();
        EXPECT_EQ(figures.drops, c.drops);
        EXPECT_EQ(figures.frames, c.fed.size());
    }
}

TEST_F(StreamStatsTest, BlackPicturesAreCountedApartAndAreNoGap) {
    StreamStats stats(clock());
    stats.consume(samples_[0].get());
    // Were its 0 remembered as the last number, the 2 that follows would count as one drop.
    stats.consume(testing::blackPicture(960, 720).get());  // sequence number 0
    stats.consume(samples_[1].get());
    const StreamFigures figures = stats.figures();
    EXPECT_EQ(figures.blackPictures, 1u);
    EXPECT_EQ(figures.frames, 2u);
    EXPECT_EQ(figures.drops, 0u);
    EXPECT_EQ(figures.width, 320);  // the coded picture's, not the black one's
    EXPECT_EQ(figures.height, 240);
}

TEST_F(StreamStatsTest, RateAndBitrateCoverOnlyTheLastSecond) {
    StreamStats stats(clock());
    uint64_t lastSecondBytes = 0;
    // 12 samples 100 ms apart; the first two fall out of the window at 1.15 s.
    for (size_t i = 0; i < samples_.size(); ++i) {
        now_ = StreamStats::Clock::time_point{} + i * 100ms;
        stats.consume(samples_[i].get());
        if (i >= 2) {
            lastSecondBytes += CMSampleBufferGetTotalSampleSize(samples_[i].get());
        }
    }
    // The window now begins after 150 ms, so the sample at 200 ms is the oldest one kept.
    now_ = StreamStats::Clock::time_point{} + 1150ms;
    const StreamFigures figures = stats.figures();
    EXPECT_DOUBLE_EQ(figures.seconds, 1.15);
    EXPECT_DOUBLE_EQ(figures.framesPerSecond, 10.0);
    EXPECT_DOUBLE_EQ(figures.bitsPerSecond, static_cast<double>(lastSecondBytes) * 8);

    // At 6.15 s the window begins long after the last arrival at 1.1 s: the rate falls to 0 while
    // the totals stay.
    now_ += 5s;  // nothing arrived since
    EXPECT_EQ(stats.figures().framesPerSecond, 0.0);
    EXPECT_EQ(stats.figures().frames, 12u);
}

}  // namespace
}  // namespace lumivar
