// The printf-like formatting shared by the unified-log and console-log stand-ins, with %@ for
// platform objects and the unified log's {public} / {private} marks.
#pragma once

#include <stdarg.h>

#include <string>

namespace lumivar::platform {

enum class UnmarkedText {
    hidden,  // unmarked strings and objects show as "<private>" (unified log)
    shown,   // everything shows (console log)
};

// The formatted text; consumes the arguments the format names.
std::string formatLogText(const char* format, va_list arguments, UnmarkedText unmarked);

}  // namespace lumivar::platform
