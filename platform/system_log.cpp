#include "platform/system_log.h"

#include <syslog.h>

#include <memory>
#include <mutex>
#include <string>

namespace lumivar {

namespace {

// Never destroyed, so logging stays safe while the process exits.
std::mutex& captureMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<LogCapture>& captureSlot() {
    static auto* slot = new std::shared_ptr<LogCapture>;
    return *slot;
}

int priority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return LOG_DEBUG;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::error:
            return LOG_ERR;
    }
    return LOG_INFO;
}

}  // namespace

void systemLog(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) {
    try {
        const std::string line =
            std::string(subsystem) + " [" + std::string(category) + "] " + std::string(message);
        syslog(LOG_USER | priority(level), "%s", line.c_str());
        std::shared_ptr<LogCapture> capture;
        {
            std::lock_guard lock(captureMutex());
            capture = captureSlot();
        }
        if (capture && *capture) {
            (*capture)(level, subsystem, category, message);
        }
    } catch (...) {
        // A log line is never worth failing the caller for.
    }
}

void setSystemLogCapture(LogCapture capture) {
    auto next = capture ? std::make_shared<LogCapture>(std::move(capture)) : nullptr;
    std::lock_guard lock(captureMutex());
    captureSlot() = std::move(next);
}

}  // namespace lumivar
