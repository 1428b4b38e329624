#include "platform/system/process_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace lumivar {
namespace {

using Clock = std::chrono::steady_clock;

// A handler may do little safely: keep the number and write a byte to a pipe, which wakes the
// waiter. The pipe is never read, so that it stays readable once a signal has come.
std::atomic<int> stopPipeRead{-1};
std::atomic<int> stopPipeWrite{-1};
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

void onStopSignal(int number) {
    const int saved = errno;
    caughtSignal.store(number);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipeWrite.load(), &byte, 1);
    errno = saved;
}

bool makeStopPipe() {
    if (stopPipeRead.load() >= 0) {
        return true;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    stopPipeWrite.store(ends[1]);
    stopPipeRead.store(ends[0]);
    return true;
}

}  // namespace

bool catchStopSignals() {
    if (!makeStopPipe()) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND;  // the second signal takes its default action
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

std::optional<int> waitForStopSignal(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Before catchStopSignals the descriptor is -1, which poll leaves out: a plain wait.
        pollfd entry = {stopPipeRead.load(), POLLIN, 0};
        // Rounded up: what is left of the last millisecond is waited for, not returned at once,
        // so a caller waiting in a loop until a deadline does not spin through it.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready > 0) {
            return caughtSignal.load();
        }
        if (ready == 0 || errno != EINTR) {
            return std::nullopt;
        }
    }
}

void ignoreBrokenPipeSignal() {
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace lumivar
