// runEventsUntil: runs the calling thread's Qt event loop until a condition holds or a timeout
// passes, so that a test can wait for D-Bus replies and signals delivered to that thread.
// runQueued: runs once what is already waiting on the calling thread, without waiting for more.
#pragma once

#include <chrono>
#include <functional>

namespace lumivar::testing {

// Checks `done` before running the loop and every few milliseconds after; says whether it held.
[[nodiscard]] bool runEventsUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout);

// The events and queued calls posted to the calling thread so far (a view's queued update, a
// controller's queued refresh), then the deletions they deferred, so that a test looks at what
// the next turn of the event loop would show.
void runQueued();

}  // namespace lumivar::testing
