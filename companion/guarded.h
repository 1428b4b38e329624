// guarded: runs the body of a Qt slot, event handler or link callback so that nothing it throws
// leaves it; what it throws ends here as one line "<what> failed: <reason>" in the system log,
// under the given logger's category.
#pragma once

#include <string_view>
#include <utility>

#include "platform/system/exception_guard.h"

namespace lumivar {

template <class Body>
void guarded(const Logger& logger, std::string_view what, Body&& body) noexcept {
    static_cast<void>(guardExceptions(logger, what, std::forward<Body>(body)));
}

}  // namespace lumivar
