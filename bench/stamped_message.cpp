/*
 * Builds H.264 messages of an exact size around a readable stamp, and obtains the parameter sets
 * they begin with. makeStampedMessage writes a zero stamp as a placeholder and reports its offset,
 * so a sender can overwrite it with writeStamp and reuse the message. The slice holds filler and
 * no real picture data: only its framing is meant to be read.
 */
#include "bench/stamped_message.h"

#include <stdexcept>

#include "shared/video/annex_b.h"
#include "shared/video/nal_unit_scanner.h"
#include "shared/video/nal_unit_type.h"
#include "shared/video/testing/h264_encoder.h"

namespace lumivar::bench {

const ParameterSets kX264ParameterSets1080p{
    {0x67, 0x64, 0x00, 0x28, 0xac, 0xb4, 0x03, 0xc0, 0x11, 0x3f, 0x2c, 0x20,
     0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x07, 0x81, 0xe3, 0x06, 0x54},
    {0x68, 0xef, 0x0f, 0xcb},
};

namespace {

constexpr size_t kStartCodeSize = 4;
constexpr uint8_t kIDRSliceHeader = nalUnitHeaderByte(3, kNALUTypeIDRSlice);
constexpr size_t kGroups = kStampSize / 2;  // 10 groups of 7 bits hold 64 bits

// Lowest group first: 300 is 2 x 128 + 44, so it becomes 0xac, 0x82 and eight bytes of 0x80. The
// length never varies, so a stamp can be overwritten in place.
void writeNumber(uint8_t* at, uint64_t value) {
    for (size_t i = 0; i < kGroups; ++i) {
        at[i] = static_cast<uint8_t>(0x80 | ((value >> (7 * i)) & 0x7f));
    }
}

std::optional<uint64_t> readNumber(const uint8_t* at) {
    uint64_t value = 0;
    for (size_t i = 0; i < kGroups; ++i) {
        if ((at[i] & 0x80) == 0) {
            return std::nullopt;
        }
        // The tenth group is shifted by 63, so only its lowest bit counts; writeNumber sets no
        // other value bit there.
        value |= uint64_t{at[i] & 0x7fu} << (7 * i);
    }
    return value;
}

// end lies one past the unit's last byte and must be set, as it is read unchecked.
Bytes unitBytes(const std::vector<uint8_t>& message, const NALU& unit) {
    return Bytes(message.begin() + unit.start, message.begin() + *unit.end);
}

}  // namespace

ParameterSets encodeParameterSets(int width, int height) {
    testing::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frames = 1;
    settings.preset = "ultrafast";
    const auto clip = testing::encodeH264Clip(settings);
    if (clip.empty()) {
        throw std::runtime_error("the encoder gave no access unit");
    }
    const std::vector<uint8_t>& unit = clip.front();
    ParameterSets sets;
    for (const NALU& nalu : scanNALUnits(unit.data(), unit.size())) {
        // The first set of each kind is kept; repeats are passed over.
        if (nalu.type == kNALUTypeSPS && sets.sps.empty()) {
            sets.sps = unitBytes(unit, nalu);
        } else if (nalu.type == kNALUTypePPS && sets.pps.empty()) {
            sets.pps = unitBytes(unit, nalu);
        }
    }
    if (sets.sps.empty() || sets.pps.empty()) {
        throw std::runtime_error("the encoder gave no SPS or PPS");
    }
    return sets;
}

void writeStamp(std::span<uint8_t, kStampSize> at, const Stamp& stamp) {
    writeNumber(at.data(), stamp.sequence);
    // The cast keeps a negative value's bits: -1 is written as nine bytes of 0xff and one of 0x81,
    // and readStamp casts it back.
    writeNumber(at.data() + kGroups, static_cast<uint64_t>(stamp.sentNanos));
}

std::optional<Stamp> readStamp(std::span<const uint8_t> bytes) {
    if (bytes.size() < kStampSize) {
        return std::nullopt;
    }
    const auto sequence = readNumber(bytes.data());
    const auto sent = readNumber(bytes.data() + kGroups);
    if (!sequence || !sent) {
        return std::nullopt;
    }
    return Stamp{*sequence, static_cast<int64_t>(*sent)};
}

std::optional<StampedMessage> makeStampedMessage(const ParameterSets& sets, size_t size) {
    // With the 24-byte SPS and 4-byte PPS above this is 12 + 28 + 1 = 41, so 61 bytes is the
    // smallest message.
    const size_t headers = 3 * kStartCodeSize + sets.sps.size() + sets.pps.size() + 1;
    if (size < headers + kStampSize) {
        return std::nullopt;
    }
    StampedMessage message;
    Bytes& out = message.bytes;
    out.reserve(size);
    appendWithStartCode(out, sets.sps);
    appendWithStartCode(out, sets.pps);
    appendWithStartCode(out, std::span(&kIDRSliceHeader, 1));
    message.stampOffset = out.size();
    out.resize(out.size() + kStampSize);
    writeStamp(std::span<uint8_t, kStampSize>(out.data() + message.stampOffset, kStampSize), {});
    // Noise with the low bit set: never zero, so the slice holds no start code.
    uint32_t state = 12345;
    // The fixed seed makes equal requests give equal bytes. The top byte is used because the low
    // bits of such a generator repeat soon.
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<uint8_t>((state >> 24) | 1));
    }
    return message;
}

}  // namespace lumivar::bench
