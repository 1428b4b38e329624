// Gate: where a test holds other threads (a dispatcher's, a daemon call's) until it lets them
// through. Open until closed.
#pragma once

#include <condition_variable>
#include <mutex>

namespace lumivar::testing {

class Gate {
  public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns once the gate is open.
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

}  // namespace lumivar::testing
