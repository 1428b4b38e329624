// The framing of the phone link as the simulator speaks it: a 16-byte header of four big-endian
// 32-bit numbers (version 1, message type, tag 0, payload length), then the payload. The reader
// takes bytes as they arrive and hands out whole messages; a bad header ends the connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace lumivar::phone {

inline constexpr size_t frameHeaderSize = 16;
inline constexpr uint32_t frameVersion = 1;
// Anything larger is taken for garbage rather than allocated.
inline constexpr uint32_t maxFramePayload = 64u * 1024 * 1024;

struct FrameMessage {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

[[nodiscard]] std::array<uint8_t, frameHeaderSize> encodeFrameHeader(uint32_t type,
                                                                     uint32_t length);
// Header and payload in one buffer, ready to write. The payload must not exceed the cap.
[[nodiscard]] std::vector<uint8_t> encodeFrame(uint32_t type, std::span<const uint8_t> payload);

// Incremental reader: feed it what the socket gave, then take the messages it completed.
class FrameReader {
  public:
    // False once a header was refused (another version or a payload above the cap); the reader
    // then stays failed, error() says why, and the connection should end.
    [[nodiscard]] bool feed(std::span<const uint8_t> bytes);
    [[nodiscard]] bool hasMessage() const { return !_ready.empty(); }
    // The oldest complete message; only when hasMessage().
    [[nodiscard]] FrameMessage takeMessage();
    [[nodiscard]] const std::string& error() const { return _error; }

  private:
    [[nodiscard]] bool acceptHeader();

    std::array<uint8_t, frameHeaderSize> _header{};
    size_t _headerFill = 0;
    bool _inPayload = false;
    FrameMessage _current;
    size_t _expected = 0;
    std::deque<FrameMessage> _ready;
    std::string _error;
};

}  // namespace lumivar::phone
