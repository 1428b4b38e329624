// guardExceptions: the link's one way of running a body that must not let an exception escape (an
// Asio handler, a delegate callback, work on the delivery thread, a thread's loop). What it throws
// ends there, with one line in the link's log: "<what> failed: <reason>".
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "shared/link/channel/internal/link_log.h"

namespace lumivar {

namespace exception_guard_detail {

inline void logFailure(std::string_view what, std::string_view reason) noexcept {
    try {
        linkLog(LogLevel::error, std::string(what) + " failed: " + std::string(reason));
    } catch (...) {
        // Not even the line could be made (out of memory); the failure still ends here.
    }
}

}  // namespace exception_guard_detail

// True when the body returned normally.
template <class Body>
bool guardExceptions(std::string_view what, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& error) {
        exception_guard_detail::logFailure(what, error.what());
    } catch (...) {
        exception_guard_detail::logFailure(what, "an exception of unknown type");
    }
    return false;
}

}  // namespace lumivar
