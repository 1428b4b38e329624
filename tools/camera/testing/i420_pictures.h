// Test-only oracle: the pictures of an H.264 Annex B stream decoded with libavcodec, each as the
// bytes of a tight I420 frame (Y, then U, then V, no row padding), as a raw PipeWire consumer
// receives them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumivar::testing {

// In display order; pictures libavcodec cannot decode are left out. Empty when the file cannot
// be opened or holds no 8-bit 4:2:0 video.
std::vector<std::string> decodeI420Pictures(const std::filesystem::path& annexB);

}  // namespace lumivar::testing
