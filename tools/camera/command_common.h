// What the camera host's commands and the camera service's share: the one-line complaint on
// standard error, the start of the plug-ins from the plug-in folder, and the status loop that
// ends with the duration or a stop signal.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/camera/bundle_loader.h"
#include "tools/camera/camera_options.h"
#include "tools/camera/plugin_host.h"

namespace lumivar {

// One line on standard error, named for the program.
void complain(const std::string& message);

// The plug-ins of the folder the options name, each started; those that cannot be loaded or
// started are skipped, each with a line, and none at all is one line more. From the system's folder
// only what root alone could have written is loaded.
[[nodiscard]] std::vector<std::unique_ptr<PluginHost>> startPlugins(
    const CameraOptions& options, ExecutableImage image = ExecutableImage::shared);

// What one turn of a status loop shows: lines of their own, then the status line, which a
// terminal updates in place.
struct StatusTurn {
    bool goOn = true;  // false ends the loop
    std::vector<std::string> notes;
    std::string status;
};

// Takes a turn four times a second on a terminal, else once a second, until the duration ends, a
// stop signal comes or a turn says to end; shows what the turns give unless quiet (turns are
// taken all the same).
void showStatus(const CameraOptions& options, FILE* report,
                const std::function<StatusTurn()>& turn);

}  // namespace lumivar
