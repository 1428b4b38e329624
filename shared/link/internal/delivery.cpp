#include "shared/link/internal/delivery.h"

#include <asio/post.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "shared/link/internal/exception_guard.h"
#include "shared/link/internal/link_log.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar {

namespace {

// How a received frame waits for the delivery thread; empty for a frame that is dropped at once:
// a type this side does not know, or JSON text longer than any it reads.
std::optional<DeliveryQueue::Keep> keepOf(const Frame& frame) {
    if (frame.type == rawValue(MessageType::video)) {
        return DeliveryQueue::Keep::videoFrame;
    }
    const bool json = frame.type == rawValue(MessageType::settings) ||
                      frame.type == rawValue(MessageType::state) ||
                      frame.type == rawValue(MessageType::activeApps) ||
                      frame.type == rawValue(MessageType::clientApp);
    if (!json || frame.payload.size() > maxJSONTextBytes) {
        return std::nullopt;
    }
    return DeliveryQueue::Keep::newestOfType;
}

}  // namespace

struct Delivery::Shared : std::enable_shared_from_this<Shared> {
    Shared(asio::io_context& ioContext, std::function<bool()> onIOThreadTest)
        : io(ioContext), onIOThread(std::move(onIOThreadTest)) {}

    // Hands a task to the delivery thread; false when it cannot be.
    bool handOver(std::function<void()> task) {
        // close() sets closed under this same lock, so a task is either handed over before closing
        // or refused.
        std::lock_guard lock(handOverMutex);
        if (closed) {
            return false;
        }
        if (!dispatcher) {
            asio::post(io, std::move(task));
            return true;
        }
        // A dispatcher that throws from post() counts as a refusal: the exception is logged and
        // the result is false.
        return guardExceptions("handing work to the dispatcher",
                               [&] { dispatcher->post(std::move(task)); });
    }

    void runCallback(const DeliveryQueue::Call& call) {
        std::lock_guard lock(callbackMutex);
        // Tested again here because a task handed over before close() may run after it. Without a
        // delegate the callback is discarded, not kept for a later one.
        if (closed || !delegate) {
            return;
        }
        guardExceptions("delegate callback", [&] { call(*delegate); });
    }

    // Needs no delegate, unlike runCallback(), but takes the same lock, so posted work and
    // callbacks never overlap.
    void runPosted(const std::function<void()>& work) {
        std::lock_guard lock(callbackMutex);
        if (!closed) {
            guardExceptions("delivery-thread work", work);
        }
    }

    // I/O thread.
    void deliver(DeliveryQueue::Item item) {
        bool viaDispatcher = false;
        {
            std::lock_guard lock(handOverMutex);
            if (closed) {
                return;
            }
            viaDispatcher = dispatcher != nullptr;
        }
        std::unique_lock lock(queueMutex);
        if (!viaDispatcher && !drainScheduled && queue.empty()) {
            // On the delivery thread already: nothing waits.
            lock.unlock();
            runCallback(item.call);
            return;
        }
        const std::string phone = item.phone;
        const auto pushed = queue.push(std::move(item));
        const bool schedule = !drainScheduled;
        drainScheduled = true;
        lock.unlock();
        videoDropped += pushed.dropped;
        if (pushed.droppingStarted) {
            linkLog(LogLevel::info, "phone " + phone +
                                        ": the delivery thread is behind; dropping the oldest "
                                        "of its waiting video frames");
        }
        if (schedule) {
            scheduleDrain();
        }
    }

    // One task waits or runs for the queue at a time, so what is delivered keeps its order and a
    // busy delivery thread holds one task of ours, not one per frame.
    void scheduleDrain() {
        if (!handOver([self = shared_from_this()] { self->drainOne(); })) {
            // The task was refused, so the flag is cleared; anything still queued waits until a
            // later deliver() tries again.
            std::lock_guard lock(queueMutex);
            drainScheduled = false;
        }
    }

    // With A and B waiting, the first task pops A and leaves drainScheduled set, so an item
    // arriving during A's callback schedules nothing. The next task is handed over only after that
    // callback and takes B. Once close() has emptied the queue, a late task pops nothing and ends.
    void drainOne() {
        std::optional<DeliveryQueue::Item> item;
        bool more = false;
        {
            std::lock_guard lock(queueMutex);
            item = queue.pop();
            more = !queue.empty();
            drainScheduled = more;
        }
        if (item) {
            runCallback(item->call);
        }
        if (more) {
            scheduleDrain();
        }
    }

    asio::io_context& io;
    const std::function<bool()> onIOThread;

    std::mutex handOverMutex;
    // Set under handOverMutex (nothing is handed over after it), read anywhere.
    std::atomic<bool> closed = false;
    std::shared_ptr<Dispatcher> dispatcher;

    // Held while a callback or posted work runs; recursive because one may set the delegate or
    // end the channel.
    std::recursive_mutex callbackMutex;
    // Not owned; read and written under callbackMutex.
    PeerChannelDelegate* delegate = nullptr;

    std::mutex queueMutex;
    DeliveryQueue queue;
    bool drainScheduled = false;
    std::atomic<uint64_t> videoDropped = 0;
};

Delivery::Delivery(asio::io_context& io, std::function<bool()> onIOThread)
    : shared_(std::make_shared<Shared>(io, std::move(onIOThread))) {}

Delivery::~Delivery() {
    close();
}

// Items already waiting are not moved: the next drain task goes to whichever dispatcher is
// installed by then.
void Delivery::setDispatcher(std::shared_ptr<Dispatcher> dispatcher) {
    {
        std::lock_guard lock(shared_->handOverMutex);
        if (!shared_->closed) {
            std::swap(shared_->dispatcher, dispatcher);
        }
    }
    // The one replaced, if any, goes here, outside the lock.
}

// Waits for a callback running on another thread, so once this returns the previous delegate is no
// longer called.
void Delivery::setDelegate(PeerChannelDelegate* delegate) {
    std::lock_guard lock(shared_->callbackMutex);
    if (!shared_->closed) {
        shared_->delegate = delegate;
    }
}

bool Delivery::post(std::function<void()> work) {
    // The task captures the shared state, not this, so it can outlive the Delivery object.
    return shared_->handOver(
        [shared = shared_, work = std::move(work)] { shared->runPosted(work); });
}

bool Delivery::isDeliveryThread() const {
    {
        std::lock_guard lock(shared_->handOverMutex);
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
    const std::optional<DeliveryQueue::Keep> keep = keepOf(frame);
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
    {
        std::lock_guard lock(shared_->handOverMutex);
        // Set first, so nothing new is handed over while the steps below wait for running work and
        // empty the queue.
        shared_->closed = true;
        released = std::move(shared_->dispatcher);
    }
    {
        // Waits for a callback or posted work in progress on another thread.
        std::lock_guard lock(shared_->callbackMutex);
        shared_->delegate = nullptr;
    }
    DeliveryQueue waiting;
    {
        std::lock_guard lock(shared_->queueMutex);
        std::swap(waiting, shared_->queue);
    }
    // waiting, then released, go here, on the closing thread and outside every lock.
}

uint64_t Delivery::videoFramesDropped() const {
    return shared_->videoDropped;
}

}  // namespace lumivar
