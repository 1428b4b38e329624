// The system log: one call for every log line of the process, written to syslog (the journal on
// Debian) under the program's name. Tests install a capture to see what was logged.
#pragma once

#include <functional>
#include <string_view>

#include "platform/cf_base.h"

namespace lumivar {

enum class LogLevel { debug, info, error };

// Writes one line. subsystem and category say who logs ("com.Quellbrook.Lumivar", "link").
LUMIVAR_PLATFORM_API void systemLog(LogLevel level, std::string_view subsystem,
                                    std::string_view category, std::string_view message);

using LogCapture = std::function<void(LogLevel level, std::string_view subsystem,
                                      std::string_view category, std::string_view message)>;
// While a capture is installed, lines go to it in addition to syslog; an empty function removes
// it. Safe to call from any thread.
LUMIVAR_PLATFORM_API void setSystemLogCapture(LogCapture capture);

}  // namespace lumivar
