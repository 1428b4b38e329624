/*
 * Passes each log line to one process-wide SystemLogWriter and then to the capture, if one is
 * installed. The writer is built from the environment at the first line, so later changes to the
 * variables have no effect on it.
 */
#include "platform/system/system_log.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system/internal/system_log_writer.h"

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

platform::SystemLogWriter& writer() {
    static auto* writer = [] {
        const char* socket = std::getenv("LUMIVAR_SYSTEM_LOG_SOCKET");
        const char* debug = std::getenv("LUMIVAR_LOG_DEBUG");
        // Unset, empty or beginning with '0' means off: "0" keeps debug lines from the console,
        // "1" lets them through.
        const bool consoleDebug = debug != nullptr && debug[0] != '\0' && debug[0] != '0';
        return new platform::SystemLogWriter(
            socket != nullptr && socket[0] != '\0' ? socket : "/dev/log", STDERR_FILENO,
            consoleDebug ? LogLevel::debug : LogLevel::info);
    }();
    return *writer;
}

}  // namespace

void systemLog(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) {
    try {
        writer().write(level, subsystem, category, message);
        // The copied pointer keeps the capture alive if another thread replaces it meanwhile.
        // Calling it outside the lock lets a capture call setSystemLogCapture without a deadlock.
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
