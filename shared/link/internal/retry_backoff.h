// RetryBackoff: how long a transport waits before trying a phone again. The delay starts at
// kFirstRetryDelay and doubles with each retry up to kMaxRetryDelay; it starts again from the
// first only once a connection to the phone has proved healthy, so that a phone that accepts and
// then fails at once is retried once a second, not ten times.
#pragma once

#include <algorithm>
#include <chrono>

namespace lumivar {

inline constexpr std::chrono::milliseconds kFirstRetryDelay{100};
inline constexpr std::chrono::milliseconds kMaxRetryDelay{1000};

class RetryBackoff {
  public:
    // The delay before the next attempt; each call doubles the one after.
    [[nodiscard]] std::chrono::milliseconds next() {
        const auto delay = delay_;
        delay_ = std::min(delay_ * 2, kMaxRetryDelay);
        return delay;
    }
    void reset() { delay_ = kFirstRetryDelay; }

  private:
    std::chrono::milliseconds delay_ = kFirstRetryDelay;
};

}  // namespace lumivar
