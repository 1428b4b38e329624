/*
 * Wraps mkfifo so that a failure, such as a path that already exists, reaches the caller as an
 * exception.
 */
#include "platform/testing/named_pipe.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace lumivar::testing {

void makeNamedPipe(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::system_category(), "cannot make " + path.string());
    }
}

}  // namespace lumivar::testing
