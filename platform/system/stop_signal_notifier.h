// Stop signals for a program with an event loop: SIGINT and SIGTERM make a descriptor readable
// instead of ending the process, so that the loop watches it among its other descriptors (a
// QSocketNotifier, say) and ends in its own time, saving what it must.
#pragma once

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// From now on the first SIGINT or SIGTERM makes the returned descriptor readable, and it stays
// readable; the one after it ends the process as usual, so that a second Ctrl-C still works when
// stopping hangs. Every call gives the same descriptor. -1 when the signals cannot be caught.
// The signals are caught as catchStopSignals (platform/system/process_signals.h) catches them: one
// handler and one descriptor per process, so a signal is seen by both.
[[nodiscard]] LUMIVAR_PLATFORM_API int watchStopSignals();

// The number of the stop signal that came (SIGINT or SIGTERM); 0 while none has.
[[nodiscard]] LUMIVAR_PLATFORM_API int caughtStopSignal();

}  // namespace lumivar
