// The unified-log and console-log stand-ins. Unified-log entries carry a subsystem and category
// and go to the system log (lumivar::systemLog, where tests capture them); NSLog writes one line
// to standard error. Both take printf formats in which %@ prints a platform object (a string's
// text), with the unified log's privacy marks: %{public}@ (any case, so also %{PUBLIC}@) shows
// the value, %{private}@ hides it; unmarked strings and objects are hidden in unified-log entries
// as "<private>", unmarked numbers are shown. NSLog shows everything.
#pragma once

#include <stdarg.h>

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef struct OpaqueOSLog* os_log_t;
typedef uint8_t os_log_type_t;

enum {
    OS_LOG_TYPE_DEFAULT = 0x00,
    OS_LOG_TYPE_INFO = 0x01,
    OS_LOG_TYPE_DEBUG = 0x02,
    OS_LOG_TYPE_ERROR = 0x10,
    OS_LOG_TYPE_FAULT = 0x11,
};

// The handle without subsystem or category.
#define OS_LOG_DEFAULT ((os_log_t)NULL)

// The one handle of the process for this subsystem and category (NULL reads as ""): every call
// with the same pair returns the same handle. Handles are never freed. Safe from any thread.
LUMIVAR_PLATFORM_API os_log_t os_log_create(const char* subsystem, const char* category);

// Every type is enabled.
LUMIVAR_PLATFORM_API Boolean os_log_type_enabled(os_log_t log, os_log_type_t type);

// One entry of the given type: debug to debug level, info and default to info, error and fault
// to error level. Supported conversions: d i u x X o c s p f F e E g G a A and @, with flags,
// width, precision (also *) and the length marks hh h l ll z j t L; an unknown conversion ends
// the formatting and the rest of the format is written as it stands.
LUMIVAR_PLATFORM_API void os_log_with_type(os_log_t log, os_log_type_t type, const char* format,
                                           ...);
LUMIVAR_PLATFORM_API void os_log_with_type_v(os_log_t log, os_log_type_t type, const char* format,
                                             va_list arguments);

#define os_log(log, ...) os_log_with_type(log, OS_LOG_TYPE_DEFAULT, __VA_ARGS__)
#define os_log_info(log, ...) os_log_with_type(log, OS_LOG_TYPE_INFO, __VA_ARGS__)
#define os_log_debug(log, ...) os_log_with_type(log, OS_LOG_TYPE_DEBUG, __VA_ARGS__)
#define os_log_error(log, ...) os_log_with_type(log, OS_LOG_TYPE_ERROR, __VA_ARGS__)
#define os_log_fault(log, ...) os_log_with_type(log, OS_LOG_TYPE_FAULT, __VA_ARGS__)

// One line to standard error: local time with milliseconds, the program's name, [pid:tid], the
// formatted text and a newline (unless the text ends with one), written in one piece so lines
// of several threads do not mix.
LUMIVAR_PLATFORM_API void NSLog(const char* format, ...);
LUMIVAR_PLATFORM_API void NSLogv(const char* format, va_list arguments);

LUMIVAR_EXTERN_C_END
