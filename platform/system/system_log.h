// The system log: one call for every log line of the process, written to syslog (the journal on
// Debian) under the program's name. Where the machine has no system log (no socket at /dev/log
// that takes a connection at the first line, as in containers and CI), each line goes to
// standard error instead:
//   2024-05-01 12:34:56.789 program[pid:tid] com.Quellbrook.Lumivar [link] error: message
// LUMIVAR_SYSTEM_LOG_SOCKET, for tests only, names another socket to use in place of /dev/log
// (a path where none is sends every line to standard error). Tests install a capture to see
// what was logged.
#pragma once

#include <functional>
#include <string_view>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

enum class LogLevel { debug, info, error };

// Writes one line. subsystem and category say who logs ("com.Quellbrook.Lumivar", "link").
LUMIVAR_PLATFORM_API void systemLog(LogLevel level, std::string_view subsystem,
                                    std::string_view category, std::string_view message);

using LogCapture = std::function<void(LogLevel level, std::string_view subsystem,
                                      std::string_view category, std::string_view message)>;
// While a capture is installed, lines go to it in addition to the system log; an empty function
// removes it. Safe to call from any thread.
LUMIVAR_PLATFORM_API void setSystemLogCapture(LogCapture capture);

}  // namespace lumivar
