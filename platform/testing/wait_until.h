// waitUntil: the tests' one way of waiting for something that another thread makes true, by
// looking again every few milliseconds; never a fixed sleep standing in for "it has happened".
#pragma once

#include <chrono>
#include <thread>

namespace lumivar::testing {

// True as soon as condition() holds; false when it still does not after timeout. The condition
// is always looked at once more after the deadline, so a slow machine is not a failure as long as
// the condition holds by then.
template <class Condition>
[[nodiscard]] bool waitUntil(Condition&& condition,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                             std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace lumivar::testing
