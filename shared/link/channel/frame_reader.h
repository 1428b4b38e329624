// FrameReader: cuts a byte stream into frames as the bytes arrive, split at any point. Each
// header is checked before its body is read; a refused header fails the reader for good, and
// the connection it reads should end. A socket can read each body straight into the buffer that
// is handed on (nextBuffer, commit); bytes that are already in memory go through feed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "shared/link/channel/frame_header.h"
#include "shared/records/frame_payload.h"

namespace lumivar {

// One whole message as the peer sent it. The payload buffer is the one the body was read into
// from the socket; it is moved onwards, never copied again.
struct Frame {
    uint32_t type = 0;
    FramePayload payload;
};

class FrameReader {
  public:
    // How much one read may take while no body is being read: a header and whatever follows it,
    // so that small messages need one read between them. Body bytes that land here are copied
    // into the body (at most this many, once per frame); the rest of the body is read in place.
    static constexpr size_t kHeaderReadSize = 4096;

    using FrameHandler = std::function<void(Frame&& frame)>;

    // Reads bytes that are already in memory; every frame they complete goes to onFrame, in
    // order. Returns the error once a header was refused; from then on nothing more is read and
    // every call returns that error.
    [[nodiscard]] std::optional<FrameError> feed(std::span<const uint8_t> bytes,
                                                 const FrameHandler& onFrame);

    // Where the next read from the stream should put its bytes: the rest of the current body,
    // inside the buffer onFrame will receive, or else room for a header (kHeaderReadSize).
    //
    // Memory: the body is sized at its announced length (at most kMaxPayloadSize, checked with
    // the header) without being written, so it costs address space at once but resident memory
    // only for the bytes that really arrive. A header that promises 64 MiB and sends nothing
    // costs a few pages (the allocator maps a buffer that large afresh and unmaps it on free).
    // A connection holds one body at a time, so what a peer can make it hold is bounded by
    // kMaxPayloadSize + kHeaderReadSize, and only by really sending that many bytes.
    [[nodiscard]] std::span<uint8_t> nextBuffer();
    // Takes the count bytes a read put at the start of the last nextBuffer(); as feed otherwise.
    [[nodiscard]] std::optional<FrameError> commit(size_t count, const FrameHandler& onFrame);

    // True while part of a frame has been read and the rest is still to come.
    [[nodiscard]] bool midFrame() const { return headerFill_ > 0 || inBody_; }
    [[nodiscard]] std::optional<FrameError> error() const { return error_; }

  private:
    // Takes header bytes from the front of bytes; returns how many it used.
    size_t readHeader(std::span<const uint8_t> bytes);
    // Copies body bytes; returns how many it used.
    size_t readBody(std::span<const uint8_t> bytes);
    // Delivers the body once all of it is there.
    void finishIfComplete(const FrameHandler& onFrame);

    std::array<uint8_t, kFrameHeaderSize> header_{};
    size_t headerFill_ = 0;
    bool inBody_ = false;
    uint32_t type_ = 0;
    FramePayload body_;
    size_t bodyFill_ = 0;
    std::array<uint8_t, kHeaderReadSize> headerRead_{};
    std::optional<FrameError> error_;
};

}  // namespace lumivar
