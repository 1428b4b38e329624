// For tests: the lines the plug-in logs (subsystem "com.Quellbrook.Lumivar", category "plugin"),
// as "<function>: <message>", captured while the recorder lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.h"

namespace lumivar::testing {

class LogRecorder {
  public:
    LogRecorder() {
        setSystemLogCapture([this](LogLevel, std::string_view subsystem, std::string_view category,
                                   std::string_view message) {
            if (subsystem == "com.Quellbrook.Lumivar" && category == "plugin") {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(message);
            }
        });
    }
    ~LogRecorder() { setSystemLogCapture({}); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace lumivar::testing
