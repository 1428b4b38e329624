/*
 * Runs a peer channel on one I/O thread and hides it behind a thin public class that forwards to a
 * shared Impl. Calls from other threads are posted to the I/O context; there the transports fill
 * the connection table, whose changes and frames go through Delivery to the delegate. The
 * handshake ends once, either when the tracker has no first attempt left or when the timer runs
 * out. Stopping depends on order: delivery closes first, then the I/O thread ends, and only then
 * are transports and connections touched from the caller's thread.
 */
#include "shared/link/channel/link_channel.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/system/broken_pipe.h"
#include "platform/system/exception_guard.h"
#include "shared/link/channel/internal/connection_table.h"
#include "shared/link/channel/internal/delivery.h"
#include "shared/link/channel/internal/handshake_tracker.h"
#include "shared/link/channel/internal/link_log.h"
#include "shared/link/channel/internal/network_transport.h"
#include "shared/link/channel/internal/transport.h"
#include "shared/link/channel/internal/usb_transport.h"
#include "shared/link/channel/internal/usbmuxd_client.h"

namespace lumivar {

LinkChannelConfig LinkChannelConfig::fromEnvironment() {
    LinkChannelConfig config;
    config.endpoints = listedPeerEndpoints();
    const std::string path = localPhoneEndpointPath(std::getenv("XDG_RUNTIME_DIR"));
    if (!path.empty()) {
        // Read every second: a file that cannot be trusted is told once, until it changes.
        auto told = std::make_shared<std::string>();
        // The last error is shared, not held by value: the constructor below hands on a copy of
        // this function, and each copy must remember the same message to log it only once.
        config.watchedEndpoints = [path, told] {
            auto read = readLocalPhoneEndpointFile(path);
            if (!read) {
                if (*told != read.error()) {
                    *told = read.error();
                    linkLog(LogLevel::error, "ignoring " + path + ": " + read.error());
                }
                // A file that can't be read counts as listing no phones, so the endpoints it gave
                // before are no longer retried.
                return std::vector<PeerEndpoint>{};
            }
            // A good read forgets the error, so the same one is logged again if it comes back
            // later.
            told->clear();
            return std::move(read).value();
        };
    }
    return config;
}

namespace {

// An io_context whose services can be shut down while it stays: the resolver's, for one, keeps a
// thread of its own until then, which a channel stopped for good but never destroyed would leave
// waiting forever.
class StoppableContext : public asio::io_context {
  public:
    // shutdown() is protected in asio's execution_context, so a derived class has to offer it.
    // Handlers still pending are destroyed without being run, so no thread may be in run() at this
    // point.
    void shutDownServices() { shutdown(); }
};

}  // namespace

// The I/O thread, the transports on it, the connection table they fill, the handshake and the
// delivery of callbacks.
class LinkChannel::Impl final : public std::enable_shared_from_this<Impl>, private TransportHost {
  public:
    explicit Impl(LinkChannelConfig config)
        : config_(std::move(config)),
          delivery_(
              io_, [this] { return onIOThread(); }, config_.delivered),
          connections_(io_, config_.maxUnsentBytes,
                       {[this](const std::string& id, bool connected) {
                            delivery_.connectionChanged(id, connected);
                        },
                        [this](const std::string& id, Frame&& frame) {
                            delivery_.frameReceived(id, std::move(frame));
                        }}) {
        TransportHost& host = *this;
        // Moves the endpoints out of config_, which holds none afterwards; the watched function is
        // copied.
        transports_.push_back(std::make_shared<NetworkTransport>(io_, std::move(config_.endpoints),
                                                                 config_.watchedEndpoints,
                                                                 config_.watchInterval, host));
        if (config_.useUsbmuxd) {
            auto usbmuxd = config_.usbmuxd ? config_.usbmuxd : std::make_shared<UsbmuxdClient>();
            transports_.push_back(std::make_shared<UsbTransport>(io_, std::move(usbmuxd), host));
        }
    }

    // Separate from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object. The thread's own reference keeps Impl alive until runIOThread() returns, even if
    // the channel is destroyed from a callback.
    void start() {
        thread_ = std::thread([self = shared_from_this()] { self->runIOThread(); });
    }

    void shutdown() {
        // Only the first caller goes on; a second one returns at once, without waiting for the
        // first to finish.
        if (stopped_.exchange(true)) {
            return;
        }
        delivery_.close();
        stopIOThread();
        for (const auto& transport : transports_) {
            transport->stop();
        }
        // Nothing runs on the I/O thread any more, so the sockets may be closed from here.
        connections_.closeAll();
    }

    // shutdown(), and the context's services too, unless called from the I/O thread, which goes
    // on running the handler that asked.
    void stopForGood() {
        shutdown();
        if (!onIOThread()) {
            io_.shutDownServices();
        }
    }

    // Leaves stopped_ false, so a later shutdown() still runs in full; its stopIOThread() then
    // finds no thread to join.
    void stopForExit() {
        delivery_.close();
        stopIOThread();
    }

    void setDispatcher(std::shared_ptr<Dispatcher> dispatcher) {
        delivery_.setDispatcher(std::move(dispatcher));
    }
    void setDelegate(PeerChannelDelegate* delegate) { delivery_.setDelegate(delegate); }

    void connect(uint16_t port) {
        // Capturing plain this is enough: handlers run only inside runIOThread(), whose thread
        // holds a reference to Impl.
        asio::post(io_, [this, port] {
            guardExceptions(linkLog, "connect", [&] { startConnecting(port); });
        });
    }

    void sendPayload(std::string payload, uint32_t type, const std::string& deviceId) {
        // Checked on the caller's thread, before anything is queued. A payload of exactly 64 MiB
        // (67108864 bytes) passes; one byte more is dropped.
        if (payload.size() > kMaxPayloadSize) {
            linkLog(LogLevel::error, "not sending " + std::to_string(payload.size()) +
                                         " bytes to " + deviceId + ": above the frame limit");
            return;
        }
        asio::post(io_, [this, payload = std::move(payload), type, deviceId]() mutable {
            guardExceptions(linkLog, "send",
                            [&] { connections_.send(deviceId, type, std::move(payload)); });
        });
    }

    bool post(std::function<void()> work) { return delivery_.post(std::move(work)); }
    bool isDeliveryThread() const { return delivery_.isDeliveryThread(); }
    uint64_t videoFramesDropped() const { return delivery_.videoFramesDropped(); }

  private:
    void runIOThread() {
        ioThread_ = std::this_thread::get_id();
        // The controller prints its status lines from this thread; inside a client application
        // whose standard output has gone, that must not end the application.
        blockBrokenPipeSignalOnThisThread();
        // An exception that escapes a handler also leaves run(), so the loop enters it again; asio
        // allows that without a restart. A normal return means the context was stopped, since
        // work_ keeps run() from ending when idle.
        while (!guardExceptions(linkLog, "I/O handler", [this] { io_.run(); })) {
        }
    }

    // Before the thread has stored its id, ioThread_ holds the default id, which equals no running
    // thread's, so the answer is false.
    bool onIOThread() const { return std::this_thread::get_id() == ioThread_.load(); }

    void stopIOThread() {
        io_.stop();
        if (!thread_.joinable()) {
            return;
        }
        // A thread can't join itself, so this case has to be told apart.
        if (std::this_thread::get_id() == thread_.get_id()) {
            // Ended from one of its own callbacks: the thread owns a reference and ends as soon
            // as this handler returns.
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    void startConnecting(uint16_t port) {
        if (connectCalled_) {
            return;
        }
        connectCalled_ = true;
        for (const auto& transport : transports_) {
            transport->start(port);
        }
        // Armed before startWaiting(), so that a handshake complete at once, as with no phones to
        // try, can still cancel it.
        handshakeTimer_.expires_after(config_.handshakeLimit);
        handshakeTimer_.async_wait([this](const asio::error_code& error) {
            // cancel() can't recall a handler that is already queued: it still arrives without an
            // error, so expire() decides whether the limit counts.
            if (!error && handshake_.expire()) {
                completeHandshake(false);
            }
        });
        if (handshake_.startWaiting()) {
            completeHandshake(true);
        }
    }

    // allEnded is false only when the limit passed first: by default, with a first attempt still
    // running after 1000 ms.
    void completeHandshake(bool allEnded) {
        handshakeTimer_.cancel();
        delivery_.handshakeComplete(allEnded);
    }

    // TransportHost.
    void expectFirstAttempt(const AttemptKey& key) override { handshake_.expect(key); }
    void firstAttemptEnded(const AttemptKey& key) override {
        if (handshake_.attemptEnded(key)) {
            completeHandshake(true);
        }
    }
    ConnectionTable& connections() override { return connections_; }

    // Declared first because the initializers of delivery_ and connections_ read it; io_ likewise
    // comes before the members built on it and is destroyed after them.
    LinkChannelConfig config_;
    StoppableContext io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread thread_;
    std::atomic<std::thread::id> ioThread_{};
    std::atomic<bool> stopped_ = false;
    Delivery delivery_;

    // I/O thread only.
    ConnectionTable connections_;
    HandshakeTracker handshake_;
    asio::steady_timer handshakeTimer_{io_};
    bool connectCalled_ = false;
    // Declared last, so these references are released first, while the connection table and
    // tracker that transports reach through the host still exist.
    std::vector<std::shared_ptr<Transport>> transports_;
};

LinkChannel::LinkChannel(LinkChannelConfig config)
    : impl_(std::make_shared<Impl>(std::move(config))) {
    impl_->start();
}

LinkChannel::~LinkChannel() {
    // Impl itself may outlive this call: when made on the I/O thread, that thread's reference
    // keeps it until the running handler returns.
    impl_->shutdown();
}

void LinkChannel::stop() {
    impl_->stopForGood();
}

void LinkChannel::setDispatcher(std::shared_ptr<Dispatcher> dispatcher) {
    impl_->setDispatcher(std::move(dispatcher));
}

void LinkChannel::setDelegate(PeerChannelDelegate* delegate) {
    impl_->setDelegate(delegate);
}

void LinkChannel::connect(uint16_t port) {
    impl_->connect(port);
}

void LinkChannel::sendPayload(std::string payload, uint32_t type, const std::string& deviceId) {
    impl_->sendPayload(std::move(payload), type, deviceId);
}

bool LinkChannel::post(std::function<void()> work) {
    return impl_->post(std::move(work));
}

bool LinkChannel::isDeliveryThread() const {
    return impl_->isDeliveryThread();
}

uint64_t LinkChannel::videoFramesDropped() const {
    return impl_->videoFramesDropped();
}

void LinkChannel::stopForExit() {
    impl_->stopForExit();
}

}  // namespace lumivar
