// What one consumer of the camera-service benchmark received while measuring: for every buffer
// that holds a frame not seen before, the time from that frame's send; buffers without a frame
// number, and frames seen again (a node that repeats its last picture), are counted apart so they
// never enter the latency.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "bench/serve_phone.h"

namespace lumivar::bench {

// What one consumer received while measuring.
class ConsumerRecord {
  public:
    explicit ConsumerRecord(const SendTable& sends) : sends_(sends) {}

    // Measuring again starts an empty summary: a consumer kept from one row to the next counts
    // in each row only its frames of that row.
    void setMeasuring(bool measuring);
    // A buffer taken at takenNanos holding the picture of frame number (none: no number in it).
    void arrived(std::optional<int> number, int64_t takenNanos);

    struct Summary {
        std::vector<int64_t> latencies;   // nanoseconds from the send, one per new frame
        std::vector<uint64_t> sequences;  // the send each latency is of, in the same order
        uint64_t buffers = 0;             // every buffer taken while measuring
        uint64_t unnumbered = 0;          // pictures without a number (black, or damaged)
        uint64_t repeated = 0;            // a frame already seen, or older than one second
    };
    [[nodiscard]] Summary summary() const;
    // Buffers taken since the record was made, measuring or not: none after a warm-up means the
    // path delivers nothing.
    [[nodiscard]] uint64_t buffersTaken() const;

  private:
    const SendTable& sends_;
    mutable std::mutex mutex_;
    bool measuring_ = false;
    uint64_t taken_ = 0;
    uint64_t lastSequence_ = 0;
    Summary summary_;
};

}  // namespace lumivar::bench
