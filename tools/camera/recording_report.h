// What lumivar-camera prints about a running stream: the live status line and the summary at
// the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/camera/stream_stats.h"

namespace lumivar {

// One line without a line end, such as
// "12.0 s  30.0 fps  4.10 Mbit/s  1920x1080  frames 360  black 0  drops 0".
[[nodiscard]] std::string statusLine(const StreamFigures& figures);

// Several lines, each ending in a newline: frames, duration, average fps, picture size, black
// pictures, drops, and the files written ("none" when nothing was).
[[nodiscard]] std::string summaryText(const StreamFigures& figures,
                                      const std::vector<std::filesystem::path>& files);

}  // namespace lumivar
