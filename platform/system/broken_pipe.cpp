/*
 * Keeps SIGPIPE from ending the process by ignoring it process-wide, blocking it on one thread,
 * or, through BrokenPipeGuard, blocking it for a scope and consuming what was raised there before
 * the old mask returns.
 */
#include "platform/system/broken_pipe.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "platform/system/internal/broken_pipe_guard.h"

namespace lumivar {
namespace {

sigset_t brokenPipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool brokenPipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

void ignoreBrokenPipeSignal() {
    signal(SIGPIPE, SIG_IGN);
}

void blockBrokenPipeSignalOnThisThread() {
    const sigset_t set = brokenPipeSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace platform {

BrokenPipeGuard::BrokenPipeGuard() {
    const sigset_t set = brokenPipeSet();
    alreadyPending_ = brokenPipePending();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
}

BrokenPipeGuard::~BrokenPipeGuard() {
    // A SIGPIPE pending before the guard is the caller's and stays; a newer one must be consumed
    // while still blocked, or restoring the mask could deliver it.
    if (!alreadyPending_ && brokenPipePending()) {
        const sigset_t set = brokenPipeSet();
        const timespec noWait = {0, 0};
        // The zero timeout never waits; only an interruption retries.
        while (sigtimedwait(&set, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

}  // namespace platform
}  // namespace lumivar
