// The command line of lumivar-camera: which plug-ins to load, whether to list the cameras or
// read one or serve them all to PipeWire, where the video goes, for how long, how much to print.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/system/expected.h"

namespace lumivar {

struct CameraOptions {
    std::optional<std::string> pluginDirectory;  // --plugins DIR
    bool list = false;                           // --list
    bool serve = false;                          // --serve: be the desktop's camera service
    std::optional<std::string> recordFile;       // --record FILE.mp4
    std::optional<std::string> annexB;           // --annexb - (standard output) or a file
    std::optional<double> durationSeconds;       // --duration SECONDS; until a signal otherwise
    bool quiet = false;                          // --quiet: no live status line
    bool help = false;                           // --help
};

// args without the program name. The reason in one line for an unknown option, a missing or bad
// value, or options that contradict each other.
[[nodiscard]] Expected<CameraOptions> parseCameraOptions(std::span<const std::string> args);

[[nodiscard]] std::string cameraUsage();

}  // namespace lumivar
