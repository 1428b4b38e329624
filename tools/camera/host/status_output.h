// Where lumivar-camera sends the status lines of its process, its plug-ins' included
// ("handshake completed", "Start", ...): to its own status output (standard output, or standard
// error while the video goes to standard output), or nowhere with --quiet.
#pragma once

#include <cstdio>

#include "platform/system/status_line.h"

namespace lumivar {

// A route that writes each line and a newline to report and flushes it; report stays the
// caller's and must outlive the route.
[[nodiscard]] StatusLineRoute statusLinesTo(FILE* report);

// Sends the process's status lines nowhere when quiet, to report otherwise.
void routeStatusLines(bool quiet, FILE* report);

}  // namespace lumivar
