/*
 * Wraps a C stream as a status line route and installs that route or the discarding one.
 */
#include "tools/camera/host/status_output.h"

namespace lumivar {

StatusLineRoute statusLinesTo(FILE* report) {
    return [report](std::string_view line) {
        // Written by length, as a string_view need not end in a null.
        std::fwrite(line.data(), 1, line.size(), report);
        std::fputc('\n', report);
        std::fflush(report);
    };
}

void routeStatusLines(bool quiet, FILE* report) {
    if (quiet) {
        discardStatusLines();
    } else {
        setStatusLineRoute(statusLinesTo(report));
    }
}

}  // namespace lumivar
