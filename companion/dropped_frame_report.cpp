#include "companion/dropped_frame_report.h"

namespace lumivar {

std::optional<std::string> DroppedFrameReport::lineFor(uint64_t total) {
    // A count below the last one comes from a new link: counted from zero again.
    if (total < reported_) {
        reported_ = 0;
    }
    if (total == reported_) {
        return std::nullopt;
    }
    const uint64_t added = total - reported_;
    reported_ = total;
    return std::to_string(added) + (added == 1 ? " video frame" : " video frames") +
           " dropped waiting for the UI thread (" + std::to_string(total) + " since start)";
}

}  // namespace lumivar
