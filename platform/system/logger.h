// Logger: the lines of one component in the system log, under our one subsystem and the
// component's category ("link", "app", "preview"). A logger is a name, not a resource: components
// keep theirs as a constant.
#pragma once

#include <string_view>

#include "platform/system/system_log.h"

namespace lumivar {

// The subsystem every line of ours is logged under.
inline constexpr std::string_view kLogSubsystem = "com.Quellbrook.Lumivar";

class Logger {
  public:
    explicit constexpr Logger(std::string_view category) : category_(category) {}

    [[nodiscard]] constexpr std::string_view category() const { return category_; }

    void operator()(LogLevel level, std::string_view message) const {
        systemLog(level, kLogSubsystem, category_, message);
    }
    void debug(std::string_view message) const { (*this)(LogLevel::debug, message); }
    void info(std::string_view message) const { (*this)(LogLevel::info, message); }
    void error(std::string_view message) const { (*this)(LogLevel::error, message); }

  private:
    std::string_view category_;
};

}  // namespace lumivar
