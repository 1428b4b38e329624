// guardSlot: runs the body of an interface slot so that nothing escapes into the host. The
// plug-in's guard category: an exception becomes one log line under the slot's function literal
// and the slot gives the given fallback result (its status code for the host).
#pragma once

#include <string>
#include <utility>

#include "platform/system/exception_guard.h"
#include "plugin/plugin_log.h"

namespace lumivar {

// Reports "<function>: exception: <reason>", or "<function>: exception" for what is not a
// standard exception.
struct SlotFailureLine {
    const char* function;

    void operator()(const EscapedException& escaped) const {
        pluginLog(escaped.knownType() ? "exception: " + std::string(escaped.reason()) : "exception",
                  function);
    }
};

template <class Result, class Body>
Result guardSlot(const char* function, Result fallback, Body&& body) noexcept {
    return guardExceptions(ExceptionCategory<SlotFailureLine, Result>{{function}, fallback},
                           std::forward<Body>(body));
}

}  // namespace lumivar
