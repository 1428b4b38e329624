#include "shared/link/channel/internal/delivery.h"

#include <asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/system/exception_guard.h"
#include "shared/link/channel/internal/link_log.h"

namespace lumivar {

namespace {

// How a received frame waits for the delivery thread; empty for a frame that is dropped at once:
// a type the owner did not name, or one longer than its type's bound.
std::optional<DeliveryQueue::Keep> keepOf(const DeliveredTypes& delivered, const Frame& frame) {
    if (delivered.isVideo(frame.type)) {
        return DeliveryQueue::Keep::videoFrame;
    }
    if (!delivered.isNewestOnly(frame.type) || frame.payload.size() > delivered.maxMessageBytes) {
        return std::nullopt;
    }
    return DeliveryQueue::Keep::newestOfType;
}

}  // namespace

struct Delivery::Shared : std::enable_shared_from_this<Shared> {
    Shared(asio::io_context& ioContext, std::function<bool()> onIOThreadTest,
           DeliveredTypes deliveredTypes)
        : io(ioContext),
          onIOThread(std::move(onIOThreadTest)),
          delivered(std::move(deliveredTypes)) {}

    // Hands a task to the delivery thread; false when it cannot be. Under the lock: the
    // dispatcher only hands the task over. A task refused because the delivery is closed is
    // freed by the caller, outside the lock.
    bool handOverLocked(std::function<void()>& task) {
        if (closed) {
            return false;
        }
        if (!dispatcher) {
            asio::post(io, std::move(task));
            return true;
        }
        return guardExceptions(linkLog, "handing work to the dispatcher",
                               [&] { dispatcher->post(std::move(task)); });
    }

    bool handOver(std::function<void()> task) {
        std::lock_guard lock(mutex);
        return handOverLocked(task);
    }

    // True once no callback or posted work is in progress on a thread other than this one.
    [[nodiscard]] bool idleForThisThread() const {
        return running == 0 || runningOn == std::this_thread::get_id();
    }

    // Delivery thread, under the lock: waits for a callback or posted work in progress on another
    // thread, then counts this one as running; false, and nothing runs, once closed.
    bool enter(std::unique_lock<std::mutex>& lock) {
        idle.wait(lock, [this] { return closed || idleForThisThread(); });
        if (closed) {
            return false;
        }
        ++running;
        runningOn = std::this_thread::get_id();
        return true;
    }

    void leave() {
        {
            std::lock_guard lock(mutex);
            if (--running == 0) {
                runningOn = {};
            }
        }
        idle.notify_all();
    }

    // Runs body outside the lock, unless the delivery is closed; target receives the delegate
    // (null when none is set, and body then does not run).
    template <class Body>
    void runEntered(const char* what, bool needsDelegate, Body&& body) {
        PeerChannelDelegate* target = nullptr;
        {
            std::unique_lock lock(mutex);
            if (!enter(lock)) {
                return;
            }
            target = delegate;
        }
        if (target != nullptr || !needsDelegate) {
            guardExceptions(linkLog, what, [&] { body(target); });
        }
        leave();
    }

    void runCallback(const DeliveryQueue::Call& call) {
        runEntered("delegate callback", true, [&](PeerChannelDelegate* target) { call(*target); });
    }

    void runPosted(const std::function<void()>& work) {
        runEntered("delivery-thread work", false, [&](PeerChannelDelegate*) { work(); });
    }

    // I/O thread.
    void deliver(DeliveryQueue::Item item) {
        std::unique_lock lock(mutex);
        if (closed) {
            return;
        }
        if (!dispatcher && !drainScheduled && queue.empty()) {
            // On the delivery thread already: nothing waits.
            lock.unlock();
            runCallback(item.call);
            return;
        }
        const std::string phone = item.phone;
        const auto pushed = queue.push(std::move(item));
        const bool schedule = !drainScheduled;
        drainScheduled = true;
        if (schedule) {
            scheduleDrainLocked();
        }
        lock.unlock();
        videoDropped += pushed.dropped;
        if (pushed.droppingStarted) {
            linkLog(LogLevel::info, "phone " + phone +
                                        ": the delivery thread is behind; dropping the oldest "
                                        "of its waiting video frames");
        }
    }

    // One task waits or runs for the queue at a time, so what is delivered keeps its order and a
    // busy delivery thread holds one task of ours, not one per frame. Under the lock.
    void scheduleDrainLocked() {
        std::function<void()> task = [self = shared_from_this()] { self->drainOne(); };
        if (!handOverLocked(task)) {
            drainScheduled = false;
        }
    }

    // Delivery thread.
    void drainOne() {
        std::optional<DeliveryQueue::Item> item;
        bool more = false;
        {
            std::lock_guard lock(mutex);
            item = queue.pop();
            more = !queue.empty();
            drainScheduled = more;
        }
        if (item) {
            runCallback(item->call);
        }
        if (more) {
            std::lock_guard lock(mutex);
            scheduleDrainLocked();
        }
    }

    asio::io_context& io;
    const std::function<bool()> onIOThread;
    const DeliveredTypes delivered;

    // The one lock: guards everything below but videoDropped. Never held while a callback or
    // posted work runs.
    std::mutex mutex;
    // Notified when a callback or posted work ends, and when the delivery closes.
    std::condition_variable idle;
    // Set once, by close(); nothing is handed over or runs after it.
    bool closed = false;
    std::shared_ptr<Dispatcher> dispatcher;
    PeerChannelDelegate* delegate = nullptr;
    DeliveryQueue queue;
    bool drainScheduled = false;
    // Callbacks and posted work in progress (more than one only when one runs inside another),
    // and the thread they run on.
    int running = 0;
    std::thread::id runningOn;

    std::atomic<uint64_t> videoDropped = 0;
};

Delivery::Delivery(asio::io_context& io, std::function<bool()> onIOThread, DeliveredTypes delivered)
    : shared_(std::make_shared<Shared>(io, std::move(onIOThread), std::move(delivered))) {}

Delivery::~Delivery() {
    close();
}

void Delivery::setDispatcher(std::shared_ptr<Dispatcher> dispatcher) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closed) {
            std::swap(shared_->dispatcher, dispatcher);
        }
    }
    // The one replaced, if any, goes here, outside the lock.
}

void Delivery::setDelegate(PeerChannelDelegate* delegate) {
    std::unique_lock lock(shared_->mutex);
    // A callback into the old delegate in progress on another thread ends first.
    shared_->idle.wait(lock, [&] { return shared_->closed || shared_->idleForThisThread(); });
    if (!shared_->closed) {
        shared_->delegate = delegate;
    }
}

bool Delivery::post(std::function<void()> work) {
    return shared_->handOver(
        [shared = shared_, work = std::move(work)] { shared->runPosted(work); });
}

bool Delivery::isDeliveryThread() const {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->dispatcher) {
            return shared_->dispatcher->isDeliveryThread();
        }
    }
    return shared_->onIOThread();
}

void Delivery::connectionChanged(const std::string& deviceId, bool connected) {
    shared_->deliver({[deviceId, connected](PeerChannelDelegate& delegate) {
                          delegate.channelDidChangeConnection(connected, deviceId);
                      },
                      deviceId, DeliveryQueue::Keep::every});
}

void Delivery::frameReceived(const std::string& deviceId, Frame&& frame) {
    const std::optional<DeliveryQueue::Keep> keep = keepOf(shared_->delivered, frame);
    if (!keep) {
        // Nothing on this side could read it: freed here, before it waits for anything.
        return;
    }
    const uint32_t type = frame.type;
    const size_t bytes = frame.payload.size();
    shared_->deliver({[deviceId, type,
                       payload = std::move(frame.payload)](PeerChannelDelegate& delegate) mutable {
                          if (delegate.channelShouldAcceptData(type)) {
                              delegate.channelDidReceiveData(std::move(payload), type, deviceId);
                          }
                      },
                      deviceId, *keep, type, bytes});
}

void Delivery::handshakeComplete(bool allEnded) {
    shared_->deliver({[allEnded](PeerChannelDelegate& delegate) {
                          delegate.channelHandshakesComplete(allEnded);
                      },
                      {},
                      DeliveryQueue::Keep::every});
}

void Delivery::close() {
    std::shared_ptr<Dispatcher> released;
    DeliveryQueue waiting;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->closed = true;
        released = std::move(shared_->dispatcher);
        std::swap(waiting, shared_->queue);
        shared_->idle.notify_all();
        // Waits for a callback or posted work in progress on another thread.
        shared_->idle.wait(lock, [&] { return shared_->idleForThisThread(); });
        shared_->delegate = nullptr;
    }
    // waiting, then released, go here, on the closing thread and outside the lock.
}

uint64_t Delivery::videoFramesDropped() const {
    return shared_->videoDropped;
}

}  // namespace lumivar
