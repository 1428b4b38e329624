// Video messages for the latency benchmarks: one H.264 access unit of an exact size (SPS, PPS
// and one IDR slice) whose slice carries a stamp right after its NAL header byte: a sequence
// number and the send time. The stamp survives the trip into the client's sample, so the
// receiving side can match what it takes out to when it was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumivar::bench {

using Bytes = std::vector<uint8_t>;

struct ParameterSets {
    Bytes sps;  // NAL units without start codes
    Bytes pps;
};

// The SPS and PPS libx264 (core 164, preset veryfast) writes for 1920x1080 High profile, for
// messages made without running the encoder.
extern const ParameterSets kX264ParameterSets1080p;

// The SPS and PPS libx264 writes for a picture of this size. Throws std::runtime_error when the
// encoder cannot be set up or gives no parameter sets.
[[nodiscard]] ParameterSets encodeParameterSets(int width, int height);

struct Stamp {
    uint64_t sequence = 0;
    int64_t sentNanos = 0;  // steady clock
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Each number is written in 7-bit groups with the top bit set, so no stamp byte is zero and a
// stamp can never form a start code inside the slice.
inline constexpr size_t kStampSize = 20;

void writeStamp(std::span<uint8_t, kStampSize> at, const Stamp& stamp);
// Empty when the bytes are too short or are no stamp.
[[nodiscard]] std::optional<Stamp> readStamp(std::span<const uint8_t> bytes);

struct StampedMessage {
    Bytes bytes;             // the whole message payload, exactly the requested size
    size_t stampOffset = 0;  // where the stamp lies in bytes
};

// A message of exactly size bytes: 00 00 00 01 SPS, 00 00 00 01 PPS, 00 00 00 01 and an IDR slice
// whose header byte is followed by the stamp and then filler without zero bytes. Empty when size
// is too small for all of that.
[[nodiscard]] std::optional<StampedMessage> makeStampedMessage(const ParameterSets& sets,
                                                               size_t size);

// Where the stamp lies in the client's sample: after the 4-byte length and the NAL header byte.
inline constexpr size_t kSampleStampOffset = 5;

}  // namespace lumivar::bench
