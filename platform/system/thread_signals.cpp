#include "platform/system/thread_signals.h"

#include <pthread.h>
#include <signal.h>

namespace lumivar {

void blockBrokenPipeSignalOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace lumivar
