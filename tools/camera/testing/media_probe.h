// Test-only oracle: decodes a recorded file or an Annex B stream with libavformat and libavcodec
// and says what a player would see.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumivar::testing {

struct ProbedVideo {
    std::string codec;  // libavcodec's short name, "h264"
    int decodedFrames = 0;
    int width = 0;  // of the decoded pictures
    int height = 0;
    double durationSeconds = 0;  // the container's, 0 when it has none
};

// nullopt when the file cannot be opened or holds no video track; errors of single frames only
// keep them out of the count.
std::optional<ProbedVideo> probeVideo(const std::filesystem::path& file,
                                      const char* formatName = nullptr);

}  // namespace lumivar::testing
