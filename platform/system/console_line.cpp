/*
 * Builds the timestamped prefix of a console line and writes text whole to a descriptor, without a
 * closed reader ending the process.
 */
#include "platform/system/internal/console_line.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/system/internal/broken_pipe_guard.h"

namespace lumivar::platform {

std::string consolePrefix() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[128];
    // Microseconds are cut to milliseconds and zero-padded: 7250 gives .007.
    std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%ld:%ld] ", stamp,
                  static_cast<long>(now.tv_usec / 1000), program_invocation_short_name,
                  static_cast<long>(getpid()), static_cast<long>(gettid()));
    return prefix;
}

bool writeWhole(int fd, std::string_view text) {
    const BrokenPipeGuard guard;
    while (!text.empty()) {
        // write may take only part: 60 of 100 bytes leaves 40 for the next turn. A false result
        // can therefore follow text already partly written.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace lumivar::platform
