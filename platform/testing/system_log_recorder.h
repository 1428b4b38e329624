// For tests: the lines logged under one category of our subsystem while the recorder lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system/logger.h"
#include "platform/system/system_log.h"

namespace lumivar::testing {

// Installs a capture callback for its lifetime and copies each message whose subsystem and
// category both match. The callback holds this object's address, which is why the object cannot be
// copied. The destructor sets an empty capture, whichever one is installed by then, so lifetimes
// of two recorders should not overlap.
class SystemLogRecorder {
  public:
    explicit SystemLogRecorder(std::string wanted) : category_(std::move(wanted)) {
        setSystemLogCapture([this](LogLevel, std::string_view subsystem, std::string_view category,
                                   std::string_view message) {
            if (subsystem == kLogSubsystem && category == category_) {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(message);
            }
        });
    }
    ~SystemLogRecorder() { setSystemLogCapture({}); }
    SystemLogRecorder(const SystemLogRecorder&) = delete;
    SystemLogRecorder& operator=(const SystemLogRecorder&) = delete;

    // Returns a copy made under the lock, so a test can go through it while other threads still
    // log.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    const std::string category_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace lumivar::testing
