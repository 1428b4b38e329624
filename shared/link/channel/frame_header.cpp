/*
 * Turns a frame header into its wire bytes and back, and decides whether a received one may be
 * followed by a body. Decoding accepts whatever numbers arrive, so checkFrameHeader must run
 * before the length is used.
 */
#include "shared/link/channel/frame_header.h"

#include "platform/readers/byte_reader.h"

namespace lumivar {
namespace {

// Shifting makes the result independent of the host's byte order: 300 becomes 00 00 01 2C. Needs
// room for four bytes at out.
void putBigEndian(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

std::string_view describe(FrameError error) {
    switch (error) {
        case FrameError::unsupportedVersion:
            return "unsupported protocol version";
        case FrameError::payloadTooLarge:
            return "payload length above 64 MiB";
    }
    return "bad frame header";
}

std::array<uint8_t, kFrameHeaderSize> encodeFrameHeader(uint32_t type, uint32_t length) {
    std::array<uint8_t, kFrameHeaderSize> bytes{};
    putBigEndian(bytes.data(), kProtocolVersion);
    putBigEndian(bytes.data() + 4, type);
    putBigEndian(bytes.data() + 8, kFrameTag);
    putBigEndian(bytes.data() + 12, length);
    return bytes;
}

FrameHeader decodeFrameHeader(std::span<const uint8_t, kFrameHeaderSize> bytes) {
    ByteReader reader(bytes);
    FrameHeader header;
    header.version = reader.u32be();
    header.type = reader.u32be();
    header.tag = reader.u32be();
    header.length = reader.u32be();
    return header;
}

// The tag is not examined, so any value passes. A length of 67108864 is accepted and 67108865
// refused.
std::optional<FrameError> checkFrameHeader(const FrameHeader& header) {
    if (header.version != kProtocolVersion) {
        return FrameError::unsupportedVersion;
    }
    if (header.length > kMaxPayloadSize) {
        return FrameError::payloadTooLarge;
    }
    return std::nullopt;
}

}  // namespace lumivar
