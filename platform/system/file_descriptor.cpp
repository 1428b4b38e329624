/*
 * Owns descriptors and writes whole buffers to them. A FileDescriptor closes the number it holds,
 * and a move leaves -1 behind, so that one object at a time answers for it. The two writers take
 * plain numbers and leave them open: writeAll goes on until everything is out or a write fails,
 * while writeWithin polls before each small write, so that it can stop at a deadline and report
 * how far it got.
 */
#include "platform/system/file_descriptor.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/system/internal/broken_pipe_guard.h"
#include "platform/system/internal/console_line.h"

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
    // The descriptor held so far is closed before the new one is taken, or it would leak; on a
    // self-move that would close the very one to be kept.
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
    // Cleared so that an errno left by an earlier call is not taken for the reason below.
    errno = 0;
    if (platform::writeWhole(
            fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        return {};
    }
    // writeWhole stops at the write that failed, whose errno it leaves; a write that took
    // nothing has none.
    return std::error_code(errno != 0 ? errno : EIO, std::system_category());
}

WriteOutcome writeWithin(int fd, std::span<const uint8_t> bytes,
                         std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const platform::BrokenPipeGuard guard;
    const Clock::time_point deadline = Clock::now() + timeout;
    WriteOutcome outcome;
    if (fd < 0) {
        outcome.error = std::make_error_code(std::errc::bad_file_descriptor);  // poll skips it
        return outcome;
    }
    while (outcome.written < bytes.size()) {
        // Rounded up: with 0.4 ms left poll waits 1 ms, where 0 would end the wait early. Past the
        // deadline the count is negative and is raised to 0 below, since poll takes a negative
        // timeout as no limit.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
        // A signal cut the wait short; the next round works out what is left of the same deadline.
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            outcome.error = std::error_code(errno, std::system_category());
            return outcome;
        }
        if (polled == 0) {
            return outcome;  // no room in time
        }
        if ((ready.revents & POLLNVAL) != 0) {
            outcome.error = std::make_error_code(std::errc::bad_file_descriptor);
            return outcome;
        }
        // A pipe with room takes PIPE_BUF bytes whole, so this write cannot block; POLLERR and
        // POLLHUP are left for the write to name.
        const size_t piece = std::min<size_t>(bytes.size() - outcome.written, PIPE_BUF);
        const ssize_t n = write(fd, bytes.data() + outcome.written, piece);
        if (n > 0) {
            outcome.written += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            outcome.error = std::error_code(n == 0 ? EIO : errno, std::system_category());
            return outcome;
        }
    }
    return outcome;
}

}  // namespace lumivar
