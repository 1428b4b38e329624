// DroppedFrameReport: the log line about video frames dropped while the UI thread was behind,
// written when the count has grown since the last line and not otherwise, so that a caller that
// asks at a fixed interval logs at most once an interval and never per frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumivar {

class DroppedFrameReport {
  public:
    // total is the count dropped since the link started. The line to log, or none when nothing
    // new was dropped.
    [[nodiscard]] std::optional<std::string> lineFor(uint64_t total);

  private:
    uint64_t reported_ = 0;
};

}  // namespace lumivar
