// FrameReader: cuts a byte stream into frames as the bytes arrive, split at any point. Each
// header is checked before its body is read; a refused header fails the reader for good, and
// the connection it reads should end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "shared/link/frame_header.h"

namespace lumivar {

// One whole message as the peer sent it. The payload buffer is the one the bytes were copied
// into from the socket; it is moved onwards, never copied again.
struct Frame {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

class FrameReader {
  public:
    // The body buffer starts at most this large and then grows with the bytes that really
    // arrive, so a header that promises 64 MiB and sends nothing costs this much, not 64 MiB.
    // Typical video frames fit in it and are never moved while they are read.
    static constexpr size_t kInitialBodyCapacity = 256 * 1024;

    using FrameHandler = std::function<void(Frame&& frame)>;

    // Reads bytes; every frame they complete goes to onFrame, in order. Returns the error once a
    // header was refused; from then on nothing more is read and every call returns that error.
    [[nodiscard]] std::optional<FrameError> feed(std::span<const uint8_t> bytes,
                                                 const FrameHandler& onFrame);

    // True while part of a frame has been read and the rest is still to come.
    [[nodiscard]] bool midFrame() const { return headerFill_ > 0 || inBody_; }
    [[nodiscard]] std::optional<FrameError> error() const { return error_; }

  private:
    // Takes header bytes from the front of bytes; returns how many it used.
    size_t readHeader(std::span<const uint8_t> bytes);
    // Takes body bytes; returns how many it used.
    size_t readBody(std::span<const uint8_t> bytes);
    void finishFrame(const FrameHandler& onFrame);

    std::array<uint8_t, kFrameHeaderSize> header_{};
    size_t headerFill_ = 0;
    bool inBody_ = false;
    uint32_t type_ = 0;
    uint32_t length_ = 0;
    std::vector<uint8_t> body_;
    std::optional<FrameError> error_;
};

}  // namespace lumivar
