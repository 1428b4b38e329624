// Test-only oracle: H.264 packets decoded by libavcodec itself, one thread, no options, each
// picture handed to the caller in output order. Tests compare our samples' pictures with these.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct AVFrame;

namespace lumivar::testing {

// packets are Annex B access units when extradata is empty, else length-prefixed NAL units with
// extradata as their avcC. Gives the number of libavcodec calls that failed (0 when every packet
// was taken); -1 when the decoder could not be opened.
int decodeWithLibavcodec(const std::vector<std::vector<uint8_t>>& packets,
                         const std::vector<uint8_t>& extradata,
                         const std::function<void(const AVFrame& picture)>& onPicture);

}  // namespace lumivar::testing
