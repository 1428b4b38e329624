// Starting this program again in the same process: the same executable, arguments and process
// id, a fresh image. For a long-running program whose loaded libraries changed on disk: a fresh
// image loads the new ones, where unloading and loading them again in place might keep the old.
#pragma once

#include <string>
#include <vector>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// Replaces the process image with this program's executable run with arguments (argv[0] first).
// Returns only when that failed, with the reason in one line.
[[nodiscard]] LUMIVAR_PLATFORM_API std::string startAgain(
    const std::vector<std::string>& arguments);

}  // namespace lumivar
