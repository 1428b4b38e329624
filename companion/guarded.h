// guarded: runs the body of a Qt slot, event handler or link callback so that nothing it throws
// leaves it; what it throws ends here as one line in the system log.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system/system_log.h"

namespace lumivar {

template <class Body>
void guarded(std::string_view category, std::string_view what, Body&& body) noexcept {
    const auto log = [&](const char* reason) noexcept {
        try {
            systemLog(LogLevel::error, "com.Quellbrook.Lumivar", std::string(category),
                      std::string(what) + " failed: " + reason);
        } catch (...) {
        }
    };
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        log(error.what());
    } catch (...) {
        log("an exception of unknown type");
    }
}

}  // namespace lumivar
