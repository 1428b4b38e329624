/*
 * Holds the two descriptors of one pipe and closes each at most once, whether through a call or in
 * the destructor.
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
        // With -1 stored, a later call skips this end instead of closing a descriptor number that
        // has since been reused.
        fd = -1;
    }
}

}  // namespace

Pipe::Pipe() {
    int ends[2];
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

}  // namespace lumivar::testing
