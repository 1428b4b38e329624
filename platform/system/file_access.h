// File access as the system decides it for this process: whether it may write a path, taking
// its user and groups, the permissions, and read-only file systems into account.
#pragma once

#include <filesystem>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// Whether this process may write path: change the file, or make files in the folder. False
// when path does not exist.
[[nodiscard]] LUMIVAR_PLATFORM_API bool isWritable(const std::filesystem::path& path);

}  // namespace lumivar
