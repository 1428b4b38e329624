// What any camera that hands out decoded pictures must spend per frame, whoever builds it: the
// time libavcodec takes to decode one of the clip's access units (one thread, low delay), and the
// time of one copy of an I420 picture of the clip's size, measured in this process.
#pragma once

#include <string>

#include "bench/serve_clip.h"

namespace lumivar::bench {

struct DecodeFloor {
    std::string size;
    double decodeP50Ms = 0;  // from sending the access unit to receiving its picture
    double copyMs = 0;       // memcpy of width x height x 1.5 bytes, median
};

// Decodes the clip twice and copies a picture 20 times. Throws std::runtime_error when
// libavcodec cannot open the decoder or refuses the clip.
[[nodiscard]] DecodeFloor measureDecodeFloor(const std::string& size, const ServeClip& clip);

}  // namespace lumivar::bench
