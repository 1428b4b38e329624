/*
 * Answers through access(2), which judges by the real user and group ids; an error of any kind
 * counts as not writable.
 */
#include "platform/system/file_access.h"

#include <unistd.h>

namespace lumivar {

bool isWritable(const std::filesystem::path& path) {
    return access(path.c_str(), W_OK) == 0;
}

}  // namespace lumivar
