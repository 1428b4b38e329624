// ThreadDispatcher: a dispatcher with a thread of its own, as an application's UI thread is, for
// channel tests. It can be held (the delivery thread busy elsewhere: posted work waits), and it
// joins its thread when destroyed, after running what was posted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "shared/link/channel/peer_channel.h"
#include "shared/link/channel/testing/gate.h"

namespace lumivar::testing {

class ThreadDispatcher : public Dispatcher {
  public:
    // destroyed, when given, is set as soon as the dispatcher starts going.
    explicit ThreadDispatcher(std::shared_ptr<std::atomic<bool>> destroyed = nullptr)
        : destroyed_(std::move(destroyed)), thread_([this] { run(); }) {}
    ~ThreadDispatcher() override {
        if (destroyed_) {
            *destroyed_ = true;
        }
        gate_.open();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        // From its own thread this throws inside a destructor, and the process ends.
        thread_.join();
    }
    ThreadDispatcher(const ThreadDispatcher&) = delete;
    ThreadDispatcher& operator=(const ThreadDispatcher&) = delete;

    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        changed_.notify_all();
    }
    bool isDeliveryThread() const override {
        return std::this_thread::get_id() == thread_.get_id();
    }
    [[nodiscard]] std::thread::id id() const { return thread_.get_id(); }

    // While held, nothing posted runs.
    void hold() { gate_.close(); }
    void release() { gate_.open(); }
    // Waits until what was posted before the call has run; false when it has not within timeout.
    [[nodiscard]] bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        post([ran] { ran->set_value(); });
        return done.wait_for(timeout) == std::future_status::ready;
    }
    // Posted work not yet started.
    [[nodiscard]] size_t waiting() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
                if (queue_.empty()) {
                    return;
                }
            }
            gate_.pass();
            {
                std::lock_guard lock(mutex_);
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::shared_ptr<std::atomic<bool>> destroyed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    Gate gate_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lumivar::testing
