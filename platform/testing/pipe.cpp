/*
 * Owns the two descriptors of one pipe. Closing an end sets its field to -1, so the destructor
 * does not close again a number that the system may have given to another file since.
 */
#include "platform/testing/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumivar::testing {
namespace {

void closeEnd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

Pipe::Pipe() {
    int ends[2];
    // Without close-on-exec, a program started meanwhile could keep the write end open, and
    // readToEnd would not see the end.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::system_category(), "no pipe");
    }
    read_ = ends[0];
    write_ = ends[1];
}

Pipe::~Pipe() {
    closeEnd(read_);
    closeEnd(write_);
}

void Pipe::closeReadEnd() {
    closeEnd(read_);
}

void Pipe::closeWriteEnd() {
    closeEnd(write_);
}

bool Pipe::holdAtMost(int bytes) const {
    return fcntl(write_, F_SETPIPE_SZ, bytes) >= 0;
}

// This object's own write end counts as a writer, so close it first. An interrupted read is
// repeated.
std::string Pipe::readToEnd() const {
    std::string received;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(read_, chunk, sizeof chunk);
        if (n > 0) {
            received.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return received;
        }
    }
}

}  // namespace lumivar::testing
