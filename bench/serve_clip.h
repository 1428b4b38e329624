// The camera-service benchmark's clip: H.264 pictures whose number in the clip is drawn into the
// picture as a row of black and white blocks, so that a consumer of decoded pictures (raw I420
// from PipeWire) can tell which frame it holds, and whose access units end in bytes unique to
// each, so that a consumer of compressed samples can tell the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shared/video/testing/h264_encoder.h"

namespace lumivar::bench {

// Frames in a clip: two seconds at 30 fps. A frame's number says which of the clip's pictures it
// is; the clip loops, and a picture comes back only after two seconds, far beyond any latency.
inline constexpr int kClipFrames = 60;

struct ServeClip {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> accessUnits;  // Annex B, SPS and PPS in front of each
    // The last bytes of each access unit (the end of its last slice, which a sample keeps) to
    // its number in the clip.
    std::map<std::array<uint8_t, 16>, int> numberByTail;
};

// Encodes kClipFrames pictures of this size with libx264 at about bitsPerSecond, one IDR picture
// a second, no B pictures, the rate held within rateWindowSeconds of video. scene paints what the
// pictures show below their number (none: moving ramps with a little noise). Throws
// std::runtime_error when the encoder fails or two access units end alike.
[[nodiscard]] ServeClip makeServeClip(int width, int height, int bitsPerSecond,
                                      const testing::Painter& scene = {},
                                      double rateWindowSeconds = 0.5);

// The number of the access unit or sample that ends in these bytes; empty when no frame of the
// clip does (the black picture, a sample of another stream).
[[nodiscard]] std::optional<int> clipNumberOfTail(const ServeClip& clip,
                                                  std::span<const uint8_t> bytes);

// Draws number (0 to 255) into the top band of a luma plane of width x height samples: 16
// blocks across, bit i of the number and then its complement, white for 1 and black for 0.
void drawFrameNumber(uint8_t* luma, int stride, int width, int height, int number);

// Reads the number back from a decoded (or converted, or scaled to the same size) luma plane;
// empty when a block is neither clearly black nor clearly white, or a bit and its complement
// agree: a picture without a number, such as the black picture.
[[nodiscard]] std::optional<int> readFrameNumber(const uint8_t* luma, int stride, int width,
                                                 int height);

}  // namespace lumivar::bench
