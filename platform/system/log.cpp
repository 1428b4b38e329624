#include "platform/system/log.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/system/internal/console_line.h"
#include "platform/system/internal/log_format.h"
#include "platform/system/system_log.h"

using lumivar::platform::consolePrefix;
using lumivar::platform::formatLogText;
using lumivar::platform::UnmarkedText;
using lumivar::platform::writeWhole;

struct OpaqueOSLog {
    std::string subsystem;
    std::string category;
};

namespace {

// Handles live until the process ends, so entries may be written from static destructors.
struct LogHandles {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, OpaqueOSLog*> handles;
};
LogHandles& logHandles() {
    static auto* handles = new LogHandles;
    return *handles;
}

lumivar::LogLevel levelOf(os_log_type_t type) {
    switch (type) {
        case OS_LOG_TYPE_DEBUG:
            return lumivar::LogLevel::debug;
        case OS_LOG_TYPE_ERROR:
        case OS_LOG_TYPE_FAULT:
            return lumivar::LogLevel::error;
        default:
            return lumivar::LogLevel::info;
    }
}

}  // namespace

os_log_t os_log_create(const char* subsystem, const char* category) {
    try {
        auto key = std::make_pair(std::string(subsystem == nullptr ? "" : subsystem),
                                  std::string(category == nullptr ? "" : category));
        auto& table = logHandles();
        std::lock_guard lock(table.mutex);
        auto it = table.handles.find(key);
        if (it == table.handles.end()) {
            auto* handle = new OpaqueOSLog{key.first, key.second};
            it = table.handles.emplace(std::move(key), handle).first;
        }
        return it->second;
    } catch (...) {
        return OS_LOG_DEFAULT;  // entries still go out, without subsystem and category
    }
}

Boolean os_log_type_enabled(os_log_t /*log*/, os_log_type_t /*type*/) {
    return 1;
}

void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    os_log_with_type_v(log, type, format, arguments);
    va_end(arguments);
}

void os_log_with_type_v(os_log_t log, os_log_type_t type, const char* format, va_list arguments) {
    try {
        const std::string text = formatLogText(format, arguments, UnmarkedText::hidden);
        const std::string_view subsystem =
            log == nullptr ? std::string_view{} : std::string_view{log->subsystem};
        const std::string_view category =
            log == nullptr ? std::string_view{} : std::string_view{log->category};
        lumivar::systemLog(levelOf(type), subsystem, category, text);
    } catch (...) {
        // A log entry is never worth failing the caller for.
    }
}

void NSLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    NSLogv(format, arguments);
    va_end(arguments);
}

void NSLogv(const char* format, va_list arguments) {
    try {
        std::string line = consolePrefix() + formatLogText(format, arguments, UnmarkedText::shown);
        if (line.empty() || line.back() != '\n') {
            line += '\n';
        }
        writeWhole(STDERR_FILENO, line);  // where standard error takes nothing, nothing helps
    } catch (...) {
        // As above.
    }
}
