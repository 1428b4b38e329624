// Stop signals as a command-line program takes them: SIGINT (Ctrl-C) and SIGTERM as a request to
// stop cleanly that the program waits for. (A pipe whose reader has gone, SIGPIPE, is
// platform/system/broken_pipe.h.)
#pragma once

#include <chrono>
#include <optional>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// From now on the first SIGINT or SIGTERM, on whichever thread it arrives, is kept for
// waitForStopSignal instead of ending the process; the one after it ends the process as usual,
// so that a second Ctrl-C still works when stopping hangs. Until this is called, both end the
// process. False when the signals cannot be caught.
[[nodiscard]] LUMIVAR_PLATFORM_API bool catchStopSignals();

// Waits up to timeout for a caught stop signal and gives its number; empty when none came in
// that time (a timeout of zero or less only looks). Once one has come, every call gives it at
// once. Safe from any thread.
[[nodiscard]] LUMIVAR_PLATFORM_API std::optional<int> waitForStopSignal(
    std::chrono::milliseconds timeout);

}  // namespace lumivar
