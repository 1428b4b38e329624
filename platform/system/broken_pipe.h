// SIGPIPE, raised by a write to a pipe or socket whose reader has gone, ends a process unless it
// is ignored or blocked. The two ways of keeping such a write a plain EPIPE failure: for the
// whole process (a program of ours) and for one thread (a thread of ours inside other people's
// processes). For one write inside other people's processes, platform::BrokenPipeGuard
// (platform/system/internal/broken_pipe_guard.h).
#pragma once

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// From now on a write of any thread to a pipe or socket without reader fails with EPIPE instead
// of raising SIGPIPE.
LUMIVAR_PLATFORM_API void ignoreBrokenPipeSignal();

// Blocks SIGPIPE on the calling thread, so that a write to a closed pipe or socket made by this
// thread (a status line to a standard output whose reader has gone, say) fails with EPIPE instead
// of ending the host process.
LUMIVAR_PLATFORM_API void blockBrokenPipeSignalOnThisThread();

}  // namespace lumivar
