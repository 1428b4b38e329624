// FileDescriptor: an open file of this process that is closed when the object goes, the files a
// program creates to write a stream of its own into, and writes of whole buffers to any
// descriptor (a file, a pipe to a player).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <variant>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

class LUMIVAR_PLATFORM_API FileDescriptor {
  public:
    // None: get() is -1.
    FileDescriptor() = default;
    // Takes fd over; it is closed with the object.
    explicit FileDescriptor(int fd) : fd_(fd) {}

    using CreateResult = std::variant<FileDescriptor, std::error_code>;
    // Opens path for writing, made with permissions rw-r--r-- (less the umask) when it does not
    // exist and emptied when it does. Programs this process starts do not inherit it.
    [[nodiscard]] static CreateResult createFile(const std::filesystem::path& path);

    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Writes all of bytes to fd, in as many writes as it takes; empty on success. A pipe or socket
// whose reader has gone gives std::errc::broken_pipe and raises no SIGPIPE.
[[nodiscard]] LUMIVAR_PLATFORM_API std::error_code writeAll(int fd, std::span<const uint8_t> bytes);

struct WriteOutcome {
    size_t written = 0;
    std::error_code error;  // empty when fd only took no more in time
};
// Writes what fd takes of bytes within timeout (a reader that stops reading fills a pipe): it
// waits for room and never blocks beyond the timeout, without changing the descriptor's flags,
// which it may share with other processes. Errors as writeAll's.
[[nodiscard]] LUMIVAR_PLATFORM_API WriteOutcome writeWithin(int fd, std::span<const uint8_t> bytes,
                                                            std::chrono::milliseconds timeout);

}  // namespace lumivar
