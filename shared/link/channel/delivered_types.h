// DeliveredTypes: which received messages a LinkChannel hands its delegate, by type number. The
// channel moves bytes and types and knows no message of its own: its owner names the types its
// delegate reads and how each waits for a busy delivery thread (PhoneLink gives the phone's
// messages, phoneMessageTypes() of shared/link/devices). A frame of any other type, or one longer
// than its type's bound, is dropped as it arrives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumivar {

struct DeliveredTypes {
    // Video: of a phone's frames at most kMaxWaitingVideoFrames and kMaxWaitingBytesPerPhone
    // wait, its oldest dropped first; each frame may be as long as any (kMaxPayloadSize).
    std::vector<uint32_t> video;
    // Messages of which only the newest of each type waits, each at most maxMessageBytes long.
    std::vector<uint32_t> newestOnly;
    size_t maxMessageBytes = 0;

    [[nodiscard]] bool isVideo(uint32_t type) const {
        return std::find(video.begin(), video.end(), type) != video.end();
    }
    [[nodiscard]] bool isNewestOnly(uint32_t type) const {
        return std::find(newestOnly.begin(), newestOnly.end(), type) != newestOnly.end();
    }
};

}  // namespace lumivar
