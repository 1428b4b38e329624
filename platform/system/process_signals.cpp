#include "platform/system/process_signals.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/system/internal/stop_signal_source.h"

namespace lumivar {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool catchStopSignals() {
    return platform::installStopSignalHandler();
}

std::optional<int> waitForStopSignal(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Before catchStopSignals the descriptor is -1, which poll leaves out: a plain wait.
        pollfd entry = {platform::stopSignalReadEnd(), POLLIN, 0};
        // Rounded up: what is left of the last millisecond is waited for, not returned at once,
        // so a caller waiting in a loop until a deadline does not spin through it.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready > 0) {
            return platform::caughtStopSignalNumber();
        }
        if (ready == 0 || errno != EINTR) {
            return std::nullopt;
        }
    }
}

}  // namespace lumivar
