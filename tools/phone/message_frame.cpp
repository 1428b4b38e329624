/*
 * Turns typed payloads into length-prefixed frames and rebuilds them from a byte stream cut at
 * arbitrary points. FrameReader::feed() alternates between filling a header and filling a payload,
 * with acceptHeader() deciding the change between them. Finished messages queue up in arrival
 * order for takeMessage(). The first bad header stops the reader for good, since the start of the
 * next frame can no longer be known.
 */
#include "tools/phone/message_frame.h"

#include <algorithm>
#include <stdexcept>

namespace lumivar::phone {

namespace {

// Most significant byte first: 258 is written as 00 00 01 02.
void putBigEndian(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t getBigEndian(const uint8_t* in) {
    // Each byte is widened to unsigned first; it would otherwise be promoted to signed int before
    // the shift.
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
           uint32_t{in[3]};
}

}  // namespace

std::array<uint8_t, frameHeaderSize> encodeFrameHeader(uint32_t type, uint32_t length) {
    std::array<uint8_t, frameHeaderSize> header{};
    putBigEndian(header.data(), frameVersion);
    putBigEndian(header.data() + 4, type);
    // The third field is written as zero, and FrameReader does not look at it.
    putBigEndian(header.data() + 8, 0);
    putBigEndian(header.data() + 12, length);
    return header;
}

std::vector<uint8_t> encodeFrame(uint32_t type, std::span<const uint8_t> payload) {
    // Checked before the length is narrowed to 32 bits. A payload of exactly the cap is accepted.
    if (payload.size() > maxFramePayload) {
        throw std::length_error("frame payload above the cap");
    }
    const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
    std::vector<uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Returns false once an error is set, and later calls then consume nothing. Messages completed
// before the bad header stay queued.
bool FrameReader::feed(std::span<const uint8_t> bytes) {
    while (_error.empty() && !bytes.empty()) {
        if (!_inPayload) {
            const size_t take = std::min(bytes.size(), frameHeaderSize - _headerFill);
            std::copy_n(bytes.begin(), take, _header.begin() + static_cast<ptrdiff_t>(_headerFill));
            _headerFill += take;
            bytes = bytes.subspan(take);
            if (_headerFill == frameHeaderSize && !acceptHeader()) {
                return false;
            }
            continue;
        }
        // Takes no more than this frame still lacks; the rest belongs to the next header. A 5-byte
        // payload arriving as 2 and then 4 bytes takes 2, then 3, and leaves 1.
        const size_t take = std::min(bytes.size(), _expected - _current.payload.size());
        _current.payload.insert(_current.payload.end(), bytes.begin(),
                                bytes.begin() + static_cast<ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (_current.payload.size() == _expected) {
            _ready.push_back(std::move(_current));
            // Gives the next frame an empty payload, on whose size the count of missing bytes
            // depends.
            _current = {};
            _inPayload = false;
        }
    }
    return _error.empty();
}

bool FrameReader::acceptHeader() {
    _headerFill = 0;
    const uint32_t version = getBigEndian(_header.data());
    const uint32_t length = getBigEndian(_header.data() + 12);
    if (version != frameVersion) {
        _error = "frame version " + std::to_string(version);
        return false;
    }
    // The length comes from the peer, so it is checked before anything is sized by it.
    if (length > maxFramePayload) {
        _error = "frame payload of " + std::to_string(length) + " bytes";
        return false;
    }
    _current.type = getBigEndian(_header.data() + 4);
    // The buffer grows with the bytes that actually arrive, so a header alone costs little.
    _current.payload.reserve(std::min<size_t>(length, 1u << 20));
    _expected = length;
    // An empty message is finished here: feed() enters its payload branch only when more bytes
    // follow, so it would otherwise be held back.
    if (length == 0) {
        _ready.push_back(std::move(_current));
        _current = {};
        return true;
    }
    _inPayload = true;
    return true;
}

// Needs a queued message; front() on an empty queue is undefined.
FrameMessage FrameReader::takeMessage() {
    FrameMessage message = std::move(_ready.front());
    _ready.pop_front();
    return message;
}

}  // namespace lumivar::phone
