#include "platform/system/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumivar {

std::optional<FileDescriptor> setStandardOutputAside() {
    // The lowest free descriptor above the standard three, so that it cannot become one of them.
    FileDescriptor aside(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (aside.get() < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return std::nullopt;
    }
    return aside;
}

bool isTerminal(std::FILE* stream) {
    return stream != nullptr && isatty(fileno(stream)) != 0;
}

std::optional<std::string> readStandardInput(std::chrono::milliseconds timeout) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, static_cast<int>(std::max<long long>(timeout.count(), 0)));
    if (ready < 0) {
        return errno == EINTR ? std::optional<std::string>("") : std::nullopt;
    }
    if (ready == 0) {
        return std::string();
    }
    std::string chunk(4096, '\0');
    const ssize_t count = read(STDIN_FILENO, chunk.data(), chunk.size());
    if (count <= 0) {
        return std::nullopt;
    }
    chunk.resize(static_cast<size_t>(count));
    return chunk;
}

}  // namespace lumivar
