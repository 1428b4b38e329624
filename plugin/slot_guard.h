// guardSlot: runs the body of an interface slot so that nothing escapes into the host. An
// exception becomes one log line under the slot's function literal and the given fallback
// result.
#pragma once

#include <exception>
#include <string>

#include "plugin/plugin_log.h"

namespace lumivar {

template <class Result, class Body>
Result guardSlot(const char* function, Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        pluginLog(std::string("exception: ") + error.what(), function);
    } catch (...) {
        pluginLog("exception", function);
    }
    return fallback;
}

}  // namespace lumivar
