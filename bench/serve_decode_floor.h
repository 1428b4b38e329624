// What any camera that hands out decoded pictures must spend on decoding, whoever builds it:
// libavcodec decoding the clip as it comes, one access unit a period, with the fewest frame
// threads that keep up with the rate on this machine (one thread, low delay, where one does);
// the time from handing it an access unit to holding its picture. Frame threads hold a picture
// back by a period each, and that is part of the figure, as it is of any live decode that needs
// them.
#pragma once

#include <string>

#include "bench/serve_clip.h"

namespace lumivar::bench {

struct DecodeFloor {
    std::string size;
    int threads = 0;         // 0: no thread count up to the cores kept up
    double decodeP50Ms = 0;  // from sending the access unit to receiving its picture
    double decodeP99Ms = 0;
};

// Decodes the clip at 30 fps with 1, 2, ... threads up to cores, until one keeps up. Throws
// std::runtime_error when libavcodec cannot open the decoder or refuses the clip.
[[nodiscard]] DecodeFloor measureDecodeFloor(const std::string& size, const ServeClip& clip,
                                             unsigned cores);

}  // namespace lumivar::bench
