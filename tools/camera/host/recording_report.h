// What lumivar-camera prints about a running stream: the live status line and the summary at
// the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/camera/host/stream_stats.h"

namespace lumivar {

// One line without a line end, such as
// "12.0 s  30.0 fps  4.10 Mbit/s  1920x1080  frames 360  black 0  drops 0".
[[nodiscard]] std::string statusLine(const StreamFigures& figures);

// Several lines, each ending in a newline: frames, duration, average fps, picture size, black
// pictures, drops, the frames a raw stream's reader did not take (when one was written), and the
// files written ("none" when nothing was).
[[nodiscard]] std::string summaryText(const StreamFigures& figures,
                                      const std::vector<std::filesystem::path>& files,
                                      std::optional<uint64_t> unreadFrames = std::nullopt);

// The picture the phone actually sends, once video flows: "video from the phone: 640x480",
// followed by "(the camera's current format is 960x720)" where the stream's current format
// (0x0 when unknown) has another size. nullopt before the first coded frame.
[[nodiscard]] std::optional<std::string> videoSizeLine(const StreamFigures& figures,
                                                       int32_t currentWidth, int32_t currentHeight);

// Why a run ends without what it was asked for, in one line: "no phone sent video within 3 s"
// when no coded frame came; "recorded nothing: ..." when frames came but an output asked for
// (the MP4 file, the raw stream) took none of them. nullopt otherwise.
[[nodiscard]] std::optional<std::string> shortfallText(const StreamFigures& figures,
                                                       bool anOutputTookNothing);

}  // namespace lumivar
