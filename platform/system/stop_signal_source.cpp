#include "platform/system/internal/stop_signal_source.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace lumivar::platform {
namespace {

// A handler may do little safely: keep the number and write a byte to the pipe, which wakes
// whoever watches it. The pipe is never read, so that it stays readable once a signal has come.
std::atomic<int> pipeRead{-1};
std::atomic<int> pipeWrite{-1};
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

void onStopSignal(int number) {
    const int saved = errno;
    caught.store(number);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(pipeWrite.load(), &byte, 1);
    errno = saved;
}

bool makePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    pipeWrite.store(ends[1]);
    pipeRead.store(ends[0]);
    return true;
}

}  // namespace

bool installStopSignalHandler() {
    static std::once_flag once;
    static bool piped = false;
    std::call_once(once, [] { piped = makePipe(); });
    if (!piped) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND;  // the second signal takes its default action
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

int stopSignalReadEnd() {
    return pipeRead.load();
}

int caughtStopSignalNumber() {
    return caught.load();
}

}  // namespace lumivar::platform
