// Per-thread signal settings for threads of our own inside other people's processes.
#pragma once

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// Blocks SIGPIPE on the calling thread, so that a write to a closed pipe or socket made by this
// thread (a status line to a standard output whose reader has gone, say) fails with EPIPE instead
// of ending the host process.
LUMIVAR_PLATFORM_API void blockBrokenPipeSignalOnThisThread();

}  // namespace lumivar
