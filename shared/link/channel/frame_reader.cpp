/*
 * Runs a two-state machine, header then body, over input cut at any point. feed copies from
 * memory, while commit accounts for bytes already read in place; both deliver through
 * finishIfComplete. The fill counters carry partial frames from call to call.
 */
#include "shared/link/channel/frame_reader.h"

#include <algorithm>
#include <utility>

namespace lumivar {

std::optional<FrameError> FrameReader::feed(std::span<const uint8_t> bytes,
                                            const FrameHandler& onFrame) {
    while (!error_) {
        // Comes before the empty check so that a frame with length 0, whose header used up the
        // input, is still delivered in this call.
        finishIfComplete(onFrame);
        if (bytes.empty()) {
            break;
        }
        const size_t used = inBody_ ? readBody(bytes) : readHeader(bytes);
        bytes = bytes.subspan(used);
    }
    return error_;
}

std::span<uint8_t> FrameReader::nextBuffer() {
    if (inBody_) {
        return {body_.data() + bodyFill_, body_.size() - bodyFill_};
    }
    return headerRead_;
}

std::optional<FrameError> FrameReader::commit(size_t count, const FrameHandler& onFrame) {
    // These bytes landed in headerRead_ and may hold several frames, so feed sorts them out.
    if (error_ || !inBody_) {
        return feed(std::span(headerRead_).first(std::min(count, headerRead_.size())), onFrame);
    }
    bodyFill_ += std::min(count, body_.size() - bodyFill_);
    finishIfComplete(onFrame);
    return error_;
}

size_t FrameReader::readHeader(std::span<const uint8_t> bytes) {
    const size_t used = std::min(bytes.size(), kFrameHeaderSize - headerFill_);
    std::copy_n(bytes.begin(), used, header_.begin() + static_cast<std::ptrdiff_t>(headerFill_));
    headerFill_ += used;
    if (headerFill_ < kFrameHeaderSize) {
        return used;
    }
    const FrameHeader header = decodeFrameHeader(header_);
    // Reset even when the header is refused, so midFrame() is then false.
    headerFill_ = 0;
    if (auto refused = checkFrameHeader(header)) {
        error_ = refused;
        return used;
    }
    // Sized, not filled: see nextBuffer for what this costs before the bytes arrive.
    body_ = FramePayload(header.length);
    bodyFill_ = 0;
    type_ = header.type;
    inBody_ = true;
    return used;
}

size_t FrameReader::readBody(std::span<const uint8_t> bytes) {
    const size_t used = std::min(bytes.size(), body_.size() - bodyFill_);
    std::copy_n(bytes.begin(), used, body_.begin() + static_cast<std::ptrdiff_t>(bodyFill_));
    bodyFill_ += used;
    return used;
}

void FrameReader::finishIfComplete(const FrameHandler& onFrame) {
    if (!inBody_ || bodyFill_ < body_.size()) {
        return;
    }
    // The reader is back between frames before the handler runs, and body_ no longer refers to the
    // payload given away.
    inBody_ = false;
    bodyFill_ = 0;
    Frame frame{type_, std::move(body_)};
    body_ = {};
    onFrame(std::move(frame));
}

}  // namespace lumivar
