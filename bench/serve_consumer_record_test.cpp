/*
 * Checks which buffers a ConsumerRecord turns into latencies and which it only counts. The tests
 * fill a SendTable by hand and pass explicit times to arrived, so the results depend on no clock,
 * stream or encoder. A table of cases covers the sorting of single buffers; two further tests
 * cover switching measuring on and off.
 */
#include "bench/serve_consumer_record.h"

#include <gtest/gtest.h>

namespace lumivar::bench {
namespace {

// One millisecond in nanoseconds, the unit of send times, arrival times and latencies.
constexpr int64_t kMs = 1'000'000;

// Each row: the sends before the buffers, then buffers taken (frame number or none, when), and
// what the record must keep.
TEST(ConsumerRecordTest, KeepsOneLatencyPerNewFrame) {
    struct Send {
        int number;
        // Sequences start at 1 in these tests: a record's last sequence starts at 0 and only a
        // higher one counts as new.
        uint64_t sequence;
        int64_t at;
    };
    struct Buffer {
        std::optional<int> number;
        int64_t at;
    };
    const struct {
        const char* name;
        std::vector<Send> sends;
        std::vector<Buffer> buffers;
        std::vector<int64_t> latencies;
        uint64_t unnumbered, repeated;
    } cases[] = {
        {"frames in order",
         {{0, 1, 0}, {1, 2, 33 * kMs}},
         {{0, 5 * kMs}, {1, 40 * kMs}},
         {5 * kMs, 7 * kMs},
         0,
         0},
        {"a picture shown twice counts once",
         {{0, 1, 0}},
         {{0, 5 * kMs}, {0, 38 * kMs}},
         {5 * kMs},
         0,
         1},
        {"an older frame after a newer one is a repeat",
         {{0, 1, 0}, {1, 2, 33 * kMs}},
         {{1, 40 * kMs}, {0, 41 * kMs}},
         {7 * kMs},
         0,
         1},
        {"the black picture", {{0, 1, 0}}, {{std::nullopt, 5 * kMs}}, {}, 1, 0},
        {"a number beyond the clip", {}, {{kClipFrames, 5 * kMs}}, {}, 1, 0},
        {"a frame never sent", {}, {{3, 5 * kMs}}, {}, 0, 1},
        {"a picture from more than a second ago", {{0, 1, 0}}, {{0, 1500 * kMs}}, {}, 0, 1},
        {"a buffer taken before its send (clocks apart)",
         {{0, 1, 10 * kMs}},
         {{0, 5 * kMs}},
         {},
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table and record for each case, so no send or last sequence carries over. The
        // record keeps a reference to the table, which therefore has to be declared first and
        // outlive it.
        SendTable sends;
        for (const Send& send : c.sends) {
            sends.record(send.number, send.sequence, send.at);
        }
        ConsumerRecord record(sends);
        // Without this, arrived would only raise the total of buffers taken and the summary would
        // stay empty.
        record.setMeasuring(true);
        for (const Buffer& buffer : c.buffers) {
            record.arrived(buffer.number, buffer.at);
        }
        const ConsumerRecord::Summary summary = record.summary();
        // A latency is arrival minus send: frame 1 sent at 33 ms and taken at 40 ms gives 7 ms.
        EXPECT_EQ(summary.latencies, c.latencies);
        EXPECT_EQ(summary.sequences.size(), summary.latencies.size());
        // Counts unnumbered and repeated buffers too, so it equals the new frames plus both of
        // those.
        EXPECT_EQ(summary.buffers, c.buffers.size());
        EXPECT_EQ(summary.unnumbered, c.unnumbered);
        EXPECT_EQ(summary.repeated, c.repeated);
    }
}

// One frame arrives before, one during and one after measuring. Only the middle one, sequence 2,
// may show in the summary, which stays readable after measuring stops.
TEST(ConsumerRecordTest, BuffersOutsideTheMeasuredTimeAreNotCounted) {
    SendTable sends;
    sends.record(0, 1, 0);
    sends.record(1, 2, 33 * kMs);
    sends.record(2, 3, 66 * kMs);
    ConsumerRecord record(sends);
    record.arrived(0, 5 * kMs);
    record.setMeasuring(true);
    record.arrived(1, 40 * kMs);
    record.setMeasuring(false);
    record.arrived(2, 70 * kMs);
    const ConsumerRecord::Summary summary = record.summary();
    EXPECT_EQ(summary.latencies, std::vector<int64_t>{7 * kMs});
    EXPECT_EQ(summary.sequences, std::vector<uint64_t>{2});
    EXPECT_EQ(summary.buffers, 1u);
}

// A consumer kept while more join is measured again for the next row: only that row's frames.
TEST(ConsumerRecordTest, EachMeasuredTimeStartsAfresh) {
    SendTable sends;
    sends.record(0, 1, 0);
    sends.record(1, 2, 33 * kMs);
    ConsumerRecord record(sends);
    record.setMeasuring(true);
    record.arrived(0, 5 * kMs);
    record.arrived(std::nullopt, 6 * kMs);
    record.setMeasuring(false);
    // The change from off to on is what clears the summary; a second true in a row would keep it.
    record.setMeasuring(true);
    // The last sequence seen survives the new start, so this frame counts because its sequence 2
    // is above the 1 taken earlier.
    record.arrived(1, 40 * kMs);
    const ConsumerRecord::Summary summary = record.summary();
    EXPECT_EQ(summary.latencies, std::vector<int64_t>{7 * kMs});
    EXPECT_EQ(summary.sequences, std::vector<uint64_t>{2});
    EXPECT_EQ(summary.buffers, 1u);
    EXPECT_EQ(summary.unnumbered, 0u);
}

}  // namespace
}  // namespace lumivar::bench
