// RetryBackoff: how long a transport waits before trying a phone again. The delay starts at
// kFirstRetryDelay and doubles with each retry up to kMaxRetryDelay; after a protocol error (the
// phone sent what the framing refuses) it goes on doubling up to kMaxRetryDelayAfterProtocolError.
// It starts again from the first only once a connection to the phone has proved healthy (lasted
// a few seconds), so that a phone that accepts and then fails at once is retried at most once a
// second, and a broken phone less and less often, not ten times a second for ever.
#pragma once

#include <algorithm>
#include <chrono>

namespace lumivar {

inline constexpr std::chrono::milliseconds kFirstRetryDelay{100};
inline constexpr std::chrono::milliseconds kMaxRetryDelay{1000};
inline constexpr std::chrono::milliseconds kMaxRetryDelayAfterProtocolError{30000};

class RetryBackoff {
  public:
    // The delay before the next attempt; each call doubles the one after.
    [[nodiscard]] std::chrono::milliseconds next() {
        const auto delay = delay_;
        delay_ = std::min(delay_ * 2, cap_);
        return delay;
    }
    // A connection ended with a protocol error: the delay may grow further.
    void protocolError() { cap_ = kMaxRetryDelayAfterProtocolError; }
    // A connection proved healthy.
    void reset() {
        delay_ = kFirstRetryDelay;
        cap_ = kMaxRetryDelay;
    }

  private:
    std::chrono::milliseconds delay_ = kFirstRetryDelay;
    std::chrono::milliseconds cap_ = kMaxRetryDelay;
};

}  // namespace lumivar
