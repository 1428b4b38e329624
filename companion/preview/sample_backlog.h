// SampleBacklog: the samples waiting for the display layer's decoder, bounded. When decoding
// falls behind and the backlog is full, what waits is dropped up to the latest IDR picture in
// it, or all of it and every sample after it until the next IDR picture (a P picture cannot be
// decoded without the ones before it); each dropped sample is counted. Not thread-safe: the
// worker keeps it under its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/sample_buffer.h"

namespace lumivar {

// Whether a length-prefixed H.264 sample holds an IDR slice (a picture that needs none before
// it). False for samples without an H.264 description or with lengths that do not add up.
[[nodiscard]] bool isIdrSample(CMSampleBufferRef sample);

class SampleBacklog {
  public:
    struct Entry {
        CFRef<CMSampleBufferRef> sample;
        std::chrono::steady_clock::time_point enqueuedAt;
        uint64_t generation = 0;
        bool idr = false;
    };

    // mostQueued: at least 1.
    explicit SampleBacklog(size_t mostQueued);

    // Takes effect from the next push; what waits beyond it stays until then.
    void setMostQueued(size_t mostQueued);
    void push(Entry entry);
    [[nodiscard]] std::optional<Entry> pop();
    // Forgets what waits, uncounted (a flush, not a fall behind), and stops waiting for an IDR
    // picture: the decoder waits for one itself after a flush.
    void clear();

    [[nodiscard]] size_t size() const { return entries_.size(); }
    [[nodiscard]] uint64_t dropped() const { return dropped_; }
    [[nodiscard]] bool awaitingIdr() const { return awaitingIdr_; }

  private:
    void dropAll();

    size_t mostQueued_;
    std::deque<Entry> entries_;
    bool awaitingIdr_ = false;
    uint64_t dropped_ = 0;
};

}  // namespace lumivar
