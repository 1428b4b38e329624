// The framing of every link transport: a 16-byte header of four big-endian unsigned 32-bit
// numbers (protocol version, message type, tag, payload length) followed by the payload.
// Encoding a header, and checking a received one before anything is allocated for its body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumivar {

inline constexpr size_t kFrameHeaderSize = 16;
inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr uint32_t kFrameTag = 0;
// The largest payload a frame may carry (exactly this much is allowed). A video access unit is a
// few hundred kilobytes at most; anything near this is a broken or hostile peer.
inline constexpr uint32_t kMaxPayloadSize = 64u * 1024 * 1024;

struct FrameHeader {
    uint32_t version = kProtocolVersion;
    uint32_t type = 0;
    uint32_t tag = kFrameTag;
    uint32_t length = 0;
};

// Why a received header was refused.
enum class FrameError { unsupportedVersion, payloadTooLarge };

[[nodiscard]] std::string_view describe(FrameError error);

// The header of one frame of our own: version 1, tag 0.
[[nodiscard]] std::array<uint8_t, kFrameHeaderSize> encodeFrameHeader(uint32_t type,
                                                                      uint32_t length);

[[nodiscard]] FrameHeader decodeFrameHeader(std::span<const uint8_t, kFrameHeaderSize> bytes);

// Empty when the header may be followed by its body; otherwise the reason the connection ends.
[[nodiscard]] std::optional<FrameError> checkFrameHeader(const FrameHeader& header);

}  // namespace lumivar
