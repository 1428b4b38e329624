// One line in the system log under the link's subsystem and category.
#pragma once

#include <string_view>

#include "platform/system/system_log.h"

namespace lumivar {

inline void linkLog(LogLevel level, std::string_view message) {
    systemLog(level, "com.Quellbrook.Lumivar", "link", message);
}

}  // namespace lumivar
