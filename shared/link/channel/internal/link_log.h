// linkLog: the link's lines in the system log, under the category "link".
#pragma once

#include "platform/system/logger.h"

namespace lumivar {

inline constexpr Logger linkLog("link");

}  // namespace lumivar
