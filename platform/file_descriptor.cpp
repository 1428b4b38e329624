/*
 * Opens files for writing, passes the ownership of a descriptor from object to object, and writes
 * whole buffers. A value of -1 means nothing is held, and it is what keeps a descriptor from being
 * closed twice. Failures come back as system error codes taken from errno.
 */
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/internal/console_line.h"

namespace lumivar {

FileDescriptor::CreateResult FileDescriptor::createFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::error_code(errno, std::system_category());
    }
    return FileDescriptor(fd);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::error_code writeAll(int fd, std::span<const uint8_t> bytes) {
    // Cleared first, so that a value left by an earlier call is not reported as this write's
    // reason.
    errno = 0;
    if (platform::writeWhole(
            fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        return {};
    }
    // writeWhole stops at the write that failed, whose errno it leaves; a write that took
    // nothing has none.
    return std::error_code(errno != 0 ? errno : EIO, std::system_category());
}

}  // namespace lumivar
