#include "shared/link/frame_reader.h"

#include <algorithm>
#include <utility>

namespace lumivar {

std::optional<FrameError> FrameReader::feed(std::span<const uint8_t> bytes,
                                            const FrameHandler& onFrame) {
    while (!error_) {
        if (inBody_ && body_.size() == length_) {
            finishFrame(onFrame);
            continue;
        }
        if (bytes.empty()) {
            break;
        }
        const size_t used = inBody_ ? readBody(bytes) : readHeader(bytes);
        bytes = bytes.subspan(used);
    }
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
    headerFill_ = 0;
    if (auto refused = checkFrameHeader(header)) {
        error_ = refused;
        return used;
    }
    type_ = header.type;
    length_ = header.length;
    inBody_ = true;
    body_ = {};
    body_.reserve(std::min<size_t>(length_, kInitialBodyCapacity));
    return used;
}

size_t FrameReader::readBody(std::span<const uint8_t> bytes) {
    const size_t used = std::min(bytes.size(), size_t{length_} - body_.size());
    const size_t needed = body_.size() + used;
    if (needed > body_.capacity()) {
        // Double, as the vector would, but never past the promised length.
        body_.reserve(std::min<size_t>(length_, std::max(needed, 2 * body_.capacity())));
    }
    body_.insert(body_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
    return used;
}

void FrameReader::finishFrame(const FrameHandler& onFrame) {
    inBody_ = false;
    Frame frame{type_, std::move(body_)};
    body_ = {};
    onFrame(std::move(frame));
}

}  // namespace lumivar
