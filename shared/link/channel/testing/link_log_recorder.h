// LinkLogRecorder: the link's log lines while it lives, for tests; given a RecordingDelegate, it
// also notes each line there as "log MESSAGE", in one timeline with the callbacks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/system_log.h"
#include "shared/link/channel/testing/recording_delegate.h"

namespace lumivar::testing {

class LinkLogRecorder {
  public:
    explicit LinkLogRecorder(RecordingDelegate* timeline = nullptr) {
        setSystemLogCapture([this, timeline](LogLevel, std::string_view, std::string_view category,
                                             std::string_view message) {
            if (category != "link") {
                return;
            }
            if (timeline) {
                timeline->note("log " + std::string(message));
            }
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        });
    }
    ~LinkLogRecorder() { setSystemLogCapture({}); }
    LinkLogRecorder(const LinkLogRecorder&) = delete;
    LinkLogRecorder& operator=(const LinkLogRecorder&) = delete;

    // Lines that contain a and b.
    size_t countContaining(const std::string& a, const std::string& b = {}) {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
            return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        }));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace lumivar::testing
