// guarded: runs the body of a Qt slot, event handler or link callback so that nothing it throws
// leaves it; what it throws ends here as one line "<what> failed: <reason>" in the system log,
// under the given category.
#pragma once

#include <string_view>
#include <utility>

#include "platform/system/exception_guard.h"

namespace lumivar {

template <class Body>
void guarded(std::string_view category, std::string_view what, Body&& body) noexcept {
    static_cast<void>(guardExceptions(Logger(category), what, std::forward<Body>(body)));
}

}  // namespace lumivar
