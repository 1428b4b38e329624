// The app's loggers: its lines in the system log, under one category for each of its pieces.
#pragma once

#include "platform/system/logger.h"

namespace lumivar {

inline constexpr Logger appLog("app");
inline constexpr Logger installerLog("installer");
inline constexpr Logger menuLog("menu");
inline constexpr Logger previewLog("preview");
inline constexpr Logger windowLog("window");

}  // namespace lumivar
