// Status lines: the short lines a process prints for people and scripts watching it ("Connected
// <id>: true", "handshake completed", "Start", "Settings changed"), kept apart from the system
// log. They go to standard output unless the host program routes them elsewhere. The platform
// is one shared library, so a route set by the host also takes the lines of every plug-in it
// has loaded. Everything here is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// Writes one line where status lines go: one call is one line. A line end at the end of line
// is dropped; one inside it is written as '?', so the line stays one. On standard output the
// line and a newline are written and flushed; a closed standard output or one whose reader has
// gone is no failure of the caller (no SIGPIPE, nothing thrown). Lines of several threads
// never mix.
LUMIVAR_PLATFORM_API void printStatusLine(std::string_view line) noexcept;

// Takes each status line, without its line end. Called for one line at a time, on the thread
// that printed it; it must not print status lines itself.
using StatusLineRoute = std::function<void(std::string_view line)>;

// From now on the process's status lines go to route; an empty route sends them to standard
// output again (the default). Returns the route it replaces (empty for standard output). Once
// it has returned, the replaced route is never called again, so whatever it refers to may go.
LUMIVAR_PLATFORM_API StatusLineRoute setStatusLineRoute(StatusLineRoute route);

// From now on the process's status lines go nowhere. Returns the route it replaces.
LUMIVAR_PLATFORM_API StatusLineRoute discardStatusLines();

// For tests: while it lives, the process's status lines are kept here instead of going to the
// route; when it goes, the route before it is back. Captures nest (the newest one takes the
// lines) and must end in the reverse order; no route may be set while one lives.
class LUMIVAR_PLATFORM_API StatusLineCapture {
  public:
    StatusLineCapture();
    ~StatusLineCapture();
    StatusLineCapture(const StatusLineCapture&) = delete;
    StatusLineCapture& operator=(const StatusLineCapture&) = delete;

    // The lines so far, in the order they were printed.
    [[nodiscard]] std::vector<std::string> lines() const;

  private:
    struct Lines;
    std::shared_ptr<Lines> lines_;
    StatusLineRoute previous_;
};

}  // namespace lumivar
