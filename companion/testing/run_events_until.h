// runEventsUntil: runs the calling thread's Qt event loop until a condition holds or a timeout
// passes, so that a test can wait for D-Bus replies and signals delivered to that thread.
#pragma once

#include <chrono>
#include <functional>

namespace lumivar::testing {

// Checks `done` before running the loop and every few milliseconds after; says whether it held.
[[nodiscard]] bool runEventsUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout);

}  // namespace lumivar::testing
