#include "platform/system/stop_signal_notifier.h"

#include <mutex>

#include "platform/system/internal/stop_signal_source.h"

namespace lumivar {

int watchStopSignals() {
    // Once: a later call must not take back the default action of the signal after the first.
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = platform::installStopSignalHandler(); });
    return installed ? platform::stopSignalReadEnd() : -1;
}

int caughtStopSignal() {
    return platform::caughtStopSignalNumber();
}

}  // namespace lumivar
