// A recorded H.264 clip for replay: an Annex B file cut into access units, each given the
// latest SPS and PPS before it and four-byte start codes, so that any of them can start a
// viewer's stream and the clip can loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/system/expected.h"

namespace lumivar::phone {

struct ReplayClip {
    std::vector<std::vector<uint8_t>> accessUnits;
};

struct ClipPictureSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The picture size of the clip's first SPS with its PPS; nullopt when they do not parse. What a
// replaying phone tells as its chosen resolution, since that is what it sends.
[[nodiscard]] std::optional<ClipPictureSize> pictureSize(const ReplayClip& clip);

// A new access unit starts at an access unit delimiter, an SPS, or a slice with
// first_mb_in_slice 0, once the current one holds a slice. Units before the first SPS and PPS
// are skipped (nothing could decode them).
[[nodiscard]] ReplayClip splitIntoAccessUnits(std::span<const uint8_t> stream);

// Why not, when the file cannot be read or holds no decodable access unit.
[[nodiscard]] Expected<std::shared_ptr<const ReplayClip>> loadReplayClip(const std::string& path);

}  // namespace lumivar::phone
