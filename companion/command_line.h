// The command line of `lumivar`: how the app starts (window mode, or the tray only with --tray),
// the usage text, and a clear error for anything else.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumivar {

enum class LaunchMode { window, tray };

struct CommandLine {
    LaunchMode mode = LaunchMode::window;
    bool help = false;
    // Set when the arguments are not ours; the program exits with status 2.
    std::optional<std::string> error;
};

// args are the arguments after the program's name.
[[nodiscard]] CommandLine parseCommandLine(const std::vector<std::string>& args);
[[nodiscard]] std::string usageText();

}  // namespace lumivar
