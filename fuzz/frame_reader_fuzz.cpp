// The link's frame reader on an arbitrary byte stream. The first byte seeds where the stream is
// split; the same bytes are then read whole by one reader, in pieces by another and, as a socket
// does, in pieces into the reader's own buffers by a third, and all must give the same frames
// and the same verdict. Every frame must respect the size bound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "shared/link/channel/frame_reader.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Result {
    std::vector<lumivar::Frame> frames;
    std::optional<lumivar::FrameError> error;
};

Result readWhole(std::span<const uint8_t> stream) {
    Result result;
    lumivar::FrameReader reader;
    result.error = reader.feed(stream, [&](lumivar::Frame&& f) { result.frames.push_back(f); });
    return result;
}

Result readInPieces(std::span<const uint8_t> stream, uint8_t seed) {
    Result result;
    lumivar::FrameReader reader;
    uint32_t state = seed * 2654435761u + 1;
    size_t at = 0;
    while (at < stream.size() && !result.error) {
        state = state * 1103515245u + 12345u;
        const size_t piece = 1 + (state >> 16) % 40;
        const size_t n = std::min(piece, stream.size() - at);
        result.error = reader.feed(stream.subspan(at, n),
                                   [&](lumivar::Frame&& f) { result.frames.push_back(f); });
        at += n;
    }
    return result;
}

Result readInPlace(std::span<const uint8_t> stream, uint8_t seed) {
    Result result;
    lumivar::FrameReader reader;
    uint32_t state = seed * 2246822519u + 7;
    while (!stream.empty() && !result.error) {
        state = state * 1103515245u + 12345u;
        const std::span<uint8_t> target = reader.nextBuffer();
        check(!target.empty());
        const size_t n = std::min({size_t{1} + (state >> 16) % 5000, target.size(), stream.size()});
        std::copy_n(stream.begin(), n, target.begin());
        stream = stream.subspan(n);
        result.error = reader.commit(n, [&](lumivar::Frame&& f) { result.frames.push_back(f); });
    }
    return result;
}

void checkSame(const Result& a, const Result& b) {
    check(a.error == b.error);
    check(a.frames.size() == b.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        check(a.frames[i].type == b.frames[i].type);
        check(a.frames[i].payload == b.frames[i].payload);
        check(a.frames[i].payload.size() <= lumivar::kMaxPayloadSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> stream(data + 1, size - 1);
    const Result whole = readWhole(stream);
    checkSame(whole, readInPieces(stream, data[0]));
    checkSame(whole, readInPlace(stream, data[0]));
    return 0;
}
