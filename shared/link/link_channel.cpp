/*
 * Keeps connections to phones, over TCP or through usbmuxd, and passes their frames and state
 * changes to one delegate. A single I/O thread owns the connection state; a one-thread worker
 * makes the blocking libusbmuxd calls and posts results back to it. Connecting starts a first
 * attempt per phone, and the handshake completes when those have ended or a time limit passes.
 * Failed or closed links are retried with a growing delay while the phone stays configured or
 * attached. Callbacks and posted work run under one lock, on the dispatcher if there is one,
 * otherwise on the I/O thread.
 */
#include "shared/link/link_channel.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/thread_signals.h"
#include "shared/link/frame_header.h"
#include "shared/link/internal/link_connection.h"
#include "shared/link/internal/link_log.h"
#include "shared/link/internal/usbmuxd_client.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kFirstRetryDelay = 100ms;
constexpr auto kMaxRetryDelay = 1000ms;
// Counted from connect: when it runs out, the handshake is reported with allEnded false, while
// attempts still under way carry on.
constexpr auto kHandshakeLimit = 1000ms;

// Doubles up to the cap. Starting from 100 ms, the waits are 100, 200, 400, 800 and then 1000 ms,
// since 1600 is cut to the maximum.
std::chrono::milliseconds nextDelay(std::chrono::milliseconds delay) {
    return std::min<std::chrono::milliseconds>(delay * 2, kMaxRetryDelay);
}

// Runs one handler body; nothing escapes into Asio or across threads.
template <class F>
void guarded(const char* what, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        linkLog(LogLevel::error, std::string(what) + " failed: " + e.what());
    } catch (...) {
        linkLog(LogLevel::error, std::string(what) + " failed");
    }
}

}  // namespace

// Sets just the endpoints; the other settings keep the defaults of LinkChannelConfig.
LinkChannelConfig LinkChannelConfig::fromEnvironment() {
    LinkChannelConfig config;
    config.endpoints = configuredPeerEndpoints();
    return config;
}

// Handlers queued on io_ capture a plain pointer, because the I/O thread holds a reference for as
// long as it runs them. A shared_ptr in a waiting handler would form a cycle, as this object owns
// io_. Work for the worker and the connection handlers capture weak_ptr instead and must lock it
// before use.
class LinkChannel::Impl : public std::enable_shared_from_this<Impl> {
  public:
    explicit Impl(LinkChannelConfig config) : config_(std::move(config)) {
        // Equal endpoint texts would be one id twice: keep the first.
        std::vector<PeerEndpoint> unique;
        // The first occurrence stays in its place: A, B, A becomes A, B. The search is linear per
        // endpoint, and an element is moved out only after it has been compared.
        for (auto& endpoint : config_.endpoints) {
            if (std::find(unique.begin(), unique.end(), endpoint) == unique.end()) {
                unique.push_back(std::move(endpoint));
            }
        }
        config_.endpoints = std::move(unique);
    }

    // Separate from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object. The reference in the thread's lambda keeps the object alive until runIOThread()
    // returns.
    void start() {
        thread_ = std::thread([self = shared_from_this()] { self->runIOThread(); });
    }

    // The order matters. Taking the delivery lock first waits for a callback running on another
    // thread, and closed_ turns tasks still waiting at a dispatcher into no-ops. Then the I/O
    // thread ends, and last the worker, whose final job is to unsubscribe.
    void shutdown() {
        {
            std::lock_guard lock(deliveryMutex_);
            closed_ = true;
            delegate_ = nullptr;
        }
        stop();
        // libusbmuxd is only called from the worker; queued connects see stopped_ and return,
        // so this waits for at most the one call in progress.
        asio::post(worker_, [this] { usbmuxd_.unsubscribe(); });
        worker_.join();
    }

    // Can be called twice, as after stopForExit(): the second call finds the thread no longer
    // joinable and returns. stopped_ is set before io_ is stopped, so the worker and handOver()
    // already refuse new work. Handlers still queued on io_ are not run.
    void stop() {
        stopped_ = true;
        io_.stop();
        if (!thread_.joinable()) {
            return;
        }
        if (std::this_thread::get_id() == thread_.get_id()) {
            // Destroyed from one of its own callbacks: the thread owns a reference and ends as
            // soon as this handler returns.
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    void setDispatcher(std::shared_ptr<Dispatcher> dispatcher) {
        std::lock_guard lock(dispatcherMutex_);
        dispatcher_ = std::move(dispatcher);
    }

    // Waits for a callback in progress on another thread, so once this returns the previous
    // delegate is not called again. After closing, a new delegate is ignored.
    void setDelegate(PeerChannelDelegate* delegate) {
        std::lock_guard lock(deliveryMutex_);
        if (!closed_) {
            delegate_ = delegate;
        }
    }

    void connect(uint16_t port) {
        asio::post(
            io_, [self = this, port] { guarded("connect", [&] { self->startConnecting(port); }); });
    }

    void sendPayload(std::string payload, uint32_t type, const std::string& deviceId) {
        // Checked on the caller's thread, before anything is queued; a payload of exactly the
        // limit passes.
        if (payload.size() > kMaxPayloadSize) {
            linkLog(LogLevel::error, "not sending " + std::to_string(payload.size()) +
                                         " bytes to " + deviceId + ": above the frame limit");
            return;
        }
        asio::post(io_, [self = this, payload = std::move(payload), type, deviceId]() mutable {
            guarded("send", [&] {
                auto found = self->connections_.find(deviceId);
                // A phone that is not connected when this handler runs gets nothing: the payload
                // is discarded without a log line or a later resend.
                if (found != self->connections_.end()) {
                    found->second->send(type, std::move(payload));
                }
            });
        });
    }

    // True means the task was handed over, not that it will run: closed_ is looked at again under
    // the lock when its turn comes. Without a dispatcher the work is queued on io_, not run inside
    // this call.
    bool post(std::function<void()> work) {
        // Posted work keeps to the callbacks' rule: it runs under the delivery lock and never
        // once the channel has closed.
        auto task = [self = shared_from_this(), work = std::move(work)] {
            std::lock_guard lock(self->deliveryMutex_);
            if (!self->closed_) {
                guarded("delivery-thread work", work);
            }
        };
        return handOver(currentDispatcher(), std::move(task));
    }

    bool isDeliveryThread() {
        const auto dispatcher = currentDispatcher();
        return dispatcher ? dispatcher->isDeliveryThread() : onIOThread();
    }

  private:
    // A configured phone. It stays in networkPeers_ for the life of the channel and is at any time
    // resolving, connecting, connected or waiting for its timer.
    struct NetworkPeer {
        NetworkPeer(asio::io_context& io, PeerEndpoint endpointValue)
            : endpoint(std::move(endpointValue)), resolver(io), timer(io) {}
        PeerEndpoint endpoint;
        asio::ip::tcp::resolver resolver;
        asio::steady_timer timer;
        std::chrono::milliseconds delay = kFirstRetryDelay;
        bool reachable = true;  // for logging only state changes
    };

    // A phone attached through usbmuxd, from its first attach event until its last handle is
    // detached. A phone that comes back gets a new object, so results meant for the old one can be
    // told apart by pointer.
    struct UsbPeer {
        explicit UsbPeer(asio::io_context& io, std::string udidValue)
            : udid(std::move(udidValue)), timer(io) {}
        std::string udid;
        std::vector<uint32_t> handles;  // attachments; the first is used
        asio::steady_timer timer;
        std::chrono::milliseconds delay = kFirstRetryDelay;
        bool busy = false;  // a connect is running or waiting for its retry
        bool reachable = true;
    };

    void runIOThread() {
        ioThread_ = std::this_thread::get_id();
        // The controller prints its status lines from this thread; inside a client application
        // whose standard output has gone, that must not end the application.
        blockBrokenPipeSignalOnThisThread();
        // An exception leaving a handler ends run() but leaves io_ usable, so the loop enters it
        // again and the remaining handlers still run. A normal return means io_ was stopped, as
        // work_ keeps it from running out of work.
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& e) {
                linkLog(LogLevel::error, std::string("I/O handler failed: ") + e.what());
            } catch (...) {
                linkLog(LogLevel::error, "I/O handler failed");
            }
        }
    }

    bool onIOThread() const { return std::this_thread::get_id() == ioThread_.load(); }

    // Returns a copy so that the mutex is not held while the dispatcher is called; the copy also
    // keeps the dispatcher alive if it is replaced meanwhile.
    std::shared_ptr<Dispatcher> currentDispatcher() {
        std::lock_guard lock(dispatcherMutex_);
        return dispatcher_;
    }

    // Posts a task to the delivery thread; false when it cannot be handed over.
    bool handOver(const std::shared_ptr<Dispatcher>& dispatcher, std::function<void()> task) {
        if (!dispatcher) {
            // A stopped io_ would accept the task and never run it, so it is refused here and the
            // caller learns of it.
            if (stopped_) {
                return false;
            }
            asio::post(io_, std::move(task));
            return true;
        }
        try {
            dispatcher->post(std::move(task));
            return true;
        } catch (const std::exception& e) {
            linkLog(LogLevel::error, std::string("dispatcher refused work: ") + e.what());
        } catch (...) {
            linkLog(LogLevel::error, "dispatcher refused work");
        }
        return false;
    }

    // Called on the I/O thread; the call reaches the delegate on the delivery thread, in the
    // order of these calls.
    void deliver(std::function<void(PeerChannelDelegate&)> call) {
        auto task = [self = shared_from_this(), call = std::move(call)] {
            std::lock_guard lock(self->deliveryMutex_);
            // Tested when the task runs, not when it is made: the channel may have closed or the
            // delegate changed while the task waited.
            if (self->closed_ || !self->delegate_) {
                return;
            }
            guarded("delegate callback", [&] { call(*self->delegate_); });
        };
        auto dispatcher = currentDispatcher();
        if (!dispatcher) {
            // Without a dispatcher the delegate is called before deliver() returns, so the steps
            // that follow a deliver() call in the methods below run after the callback.
            task();
            return;
        }
        // The result is not used: when the dispatcher refuses, handOver() logs it and this
        // callback is lost.
        handOver(dispatcher, std::move(task));
    }

    // Handshake: complete once every first attempt counted at connect has ended.
    void startConnecting(uint16_t port) {
        // The first call wins; a later one has no effect, even with another port.
        if (connectCalled_) {
            return;
        }
        connectCalled_ = true;
        port_ = port;
        // The keys of all endpoints and the token for the USB list go in before any attempt
        // starts. Otherwise the set could become empty after the first phone and complete the
        // handshake while others are still to be tried.
        for (const auto& endpoint : config_.endpoints) {
            pendingFirstAttempts_.insert("net " + endpoint.id);
        }
        if (config_.useUsbmuxd) {
            pendingFirstAttempts_.insert(kUsbListToken);
        }
        handshakeTimer_.expires_after(kHandshakeLimit);
        handshakeTimer_.async_wait([self = this](const asio::error_code& error) {
            // Cancelling the timer calls this handler with an error, so a handshake that is
            // already complete does not reach completeHandshake() this way.
            if (!error) {
                guarded("handshake", [&] { self->completeHandshake(false); });
            }
        });
        for (const auto& endpoint : config_.endpoints) {
            auto peer = std::make_shared<NetworkPeer>(io_, endpoint);
            networkPeers_.push_back(peer);
            attemptNetwork(peer);
        }
        if (config_.useUsbmuxd) {
            startUsbmuxd();
        }
        // With no endpoints and usbmuxd switched off nothing is pending, and the handshake
        // completes here with allEnded true.
        checkHandshake();
    }

    // Safe to repeat: retries and detaches report the same key again, and only its first insertion
    // into attempted_ counts. The key is remembered even if it was not pending, which usbListed()
    // relies on.
    void firstAttemptEnded(const std::string& key) {
        if (!attempted_.insert(key).second) {
            return;
        }
        pendingFirstAttempts_.erase(key);
        checkHandshake();
    }

    void checkHandshake() {
        if (pendingFirstAttempts_.empty()) {
            completeHandshake(true);
        }
    }

    // allEnded is false when the time limit cut the wait short.
    void completeHandshake(bool allEnded) {
        // The time limit and the last first attempt can both arrive here; whichever comes first
        // decides allEnded, and the delegate is told once.
        if (handshakeDone_) {
            return;
        }
        handshakeDone_ = true;
        handshakeTimer_.cancel();
        deliver([allEnded](PeerChannelDelegate& delegate) {
            delegate.channelHandshakesComplete(allEnded);
        });
    }

    // Connections, whichever transport made them.
    void addConnection(const std::string& id, LinkConnection::Socket socket,
                       std::function<void(const std::string& reason)> afterClose) {
        std::weak_ptr<Impl> weak = weak_from_this();
        // The handlers hold weak references because this object owns the connection through
        // connections_, and strong ones would keep both alive forever.
        auto connection = std::make_shared<LinkConnection>(
            std::move(socket), config_.maxUnsentBytes,
            LinkConnection::Handlers{[weak, id](Frame&& frame) {
                                         if (auto self = weak.lock()) {
                                             self->deliverFrame(id, std::move(frame));
                                         }
                                     },
                                     [weak, id, afterClose](const std::string& reason) {
                                         auto self = weak.lock();
                                         if (!self) {
                                             return;
                                         }
                                         guarded("disconnect", [&] {
                                             // The entry goes before the callback and before
                                             // afterClose, so both see the phone as not connected
                                             // and a retry can register a new connection under the
                                             // same id.
                                             self->connections_.erase(id);
                                             linkLog(LogLevel::info,
                                                     "phone " + id + " disconnected: " + reason);
                                             self->deliverConnection(false, id);
                                             afterClose(reason);
                                         });
                                     }});
        // Registered and announced before start(), so the delegate hears of the phone before its
        // first frame, and a send queued by that callback finds the connection.
        connections_[id] = connection;
        linkLog(LogLevel::info, "phone " + id + " connected");
        deliverConnection(true, id);
        connection->start();
    }

    // Ends a connection from this side, for a phone that was detached. It makes the disconnect
    // callback itself and does not call afterClose, so no retry is arranged. An id without a
    // connection is ignored.
    void dropConnection(const std::string& id, const std::string& reason) {
        auto found = connections_.find(id);
        if (found == connections_.end()) {
            return;
        }
        found->second->close();
        connections_.erase(found);
        linkLog(LogLevel::info, "phone " + id + " disconnected: " + reason);
        deliverConnection(false, id);
    }

    void deliverConnection(bool connected, const std::string& id) {
        deliver([connected, id](PeerChannelDelegate& delegate) {
            delegate.channelDidChangeConnection(connected, id);
        });
    }

    void deliverFrame(const std::string& id, Frame&& frame) {
        deliver([id, type = frame.type,
                 payload = std::move(frame.payload)](PeerChannelDelegate& delegate) mutable {
            // The delegate is asked on the delivery thread, right before the payload would be
            // handed to it. The payload is moved out, which is why the lambda is mutable and suits
            // a single call.
            if (delegate.channelShouldAcceptData(type)) {
                delegate.channelDidReceiveData(std::move(payload), type, id);
            }
        });
    }

    // Network phones.
    void attemptNetwork(const std::shared_ptr<NetworkPeer>& peer) {
        peer->resolver.async_resolve(
            peer->endpoint.host, std::to_string(peer->endpoint.port),
            [self = this, peer](const asio::error_code& error,
                                asio::ip::tcp::resolver::results_type results) {
                guarded("resolve", [&] {
                    if (error) {
                        self->networkAttemptFailed(peer, error.message());
                        return;
                    }
                    self->connectNetwork(peer, results);
                });
            });
    }

    void connectNetwork(const std::shared_ptr<NetworkPeer>& peer,
                        const asio::ip::tcp::resolver::results_type& results) {
        // Shared so that the socket lives until the handler has run; async_connect keeps just a
        // reference to it while it tries the resolved addresses in turn.
        auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
        asio::async_connect(*socket, results,
                            [self = this, peer, socket](const asio::error_code& error,
                                                        const asio::ip::tcp::endpoint&) {
                                guarded("connect", [&] {
                                    if (error) {
                                        self->networkAttemptFailed(peer, error.message());
                                        return;
                                    }
                                    self->networkConnected(peer, std::move(*socket));
                                });
                            });
    }

    void networkConnected(const std::shared_ptr<NetworkPeer>& peer, asio::ip::tcp::socket socket) {
        asio::error_code ignored;
        // Sends small frames without waiting for earlier data to be acknowledged. A failure costs
        // only latency, so the error is ignored.
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        // The next wait after this connection closes is 100 ms again, and the next failure is
        // logged again.
        peer->delay = kFirstRetryDelay;
        peer->reachable = true;
        std::weak_ptr<NetworkPeer> weakPeer = peer;
        std::weak_ptr<Impl> weak = weak_from_this();
        addConnection(peer->endpoint.id, LinkConnection::Socket(std::move(socket)),
                      [weak, weakPeer](const std::string&) {
                          auto self = weak.lock();
                          auto current = weakPeer.lock();
                          // The peer is still there because networkPeers_ holds it; the weak
                          // reference just avoids keeping it alive from inside the connection.
                          if (self && current) {
                              self->retryNetwork(current);
                          }
                      });
        firstAttemptEnded("net " + peer->endpoint.id);
    }

    void networkAttemptFailed(const std::shared_ptr<NetworkPeer>& peer, const std::string& reason) {
        // Logs the first failure after a success or after the start; the repeated failures of an
        // absent phone stay silent.
        if (peer->reachable) {
            peer->reachable = false;
            linkLog(LogLevel::info, "phone " + peer->endpoint.id + " unreachable (" + reason +
                                        "); retrying while it stays configured");
        }
        firstAttemptEnded("net " + peer->endpoint.id);
        retryNetwork(peer);
    }

    // Waits the current delay and doubles it for the time after. The timer handler holds the peer,
    // and there is no limit on the number of attempts.
    void retryNetwork(const std::shared_ptr<NetworkPeer>& peer) {
        peer->timer.expires_after(peer->delay);
        peer->delay = nextDelay(peer->delay);
        peer->timer.async_wait([self = this, peer](const asio::error_code& error) {
            if (!error) {
                guarded("retry", [&] { self->attemptNetwork(peer); });
            }
        });
    }

    // Phones on USB through usbmuxd.
    static constexpr const char* kUsbListToken = "usb list";

    void startUsbmuxd() {
        // Subscribing starts libusbmuxd's listener thread; listing blocks on the daemon. Both run
        // on the worker, and their results come back here.
        std::weak_ptr<Impl> weak = weak_from_this();
        asio::post(worker_, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped_) {
                return;
            }
            guarded("usbmuxd", [&] {
                // Listing comes first: libusbmuxd fills process-wide strings (the program's
                // name and bundle id it sends with each request) without a lock the first time it
                // talks to the daemon, and its event thread, which subscribing starts, would fill
                // them at the same time. Later calls only read them, and the worker's connects
                // follow the events.
                auto devices = UsbmuxdClient::listDevices();
                const bool subscribed =
                    self->usbmuxd_.subscribe([weak](bool attached, const UsbmuxdDevice& device) {
                        // Runs on libusbmuxd's thread, so it touches no connection state and just
                        // posts the event to the I/O thread.
                        if (auto owner = weak.lock(); owner && !owner->stopped_) {
                            asio::post(owner->io_, [owner = owner.get(), attached, device] {
                                guarded("usbmuxd event",
                                        [&] { owner->usbEvent(attached, device); });
                            });
                        }
                    });
                asio::post(
                    self->io_, [self = self.get(), subscribed, devices = std::move(devices)] {
                        guarded("usbmuxd list", [&] { self->usbListed(subscribed, devices); });
                    });
            });
        });
    }

    // The list decides which USB phones the handshake waits for; connecting to them is left to the
    // attach events.
    void usbListed(bool subscribed, const std::optional<std::vector<UsbmuxdDevice>>& devices) {
        if (!subscribed) {
            linkLog(LogLevel::error, "cannot follow usbmuxd events; USB phones are not found");
        } else if (!devices) {
            linkLog(LogLevel::info, "usbmuxd not reachable at " + UsbmuxdClient::daemonAddress() +
                                        "; USB phones are found once it runs");
        }
        for (const auto& device : devices.value_or(std::vector<UsbmuxdDevice>{})) {
            const std::string key = "usb " + device.udid;
            // Events can overtake the list. If phone X was attached and its first attempt ended
            // before this runs, "usb X" is already in attempted_; adding it now would leave a key
            // that nothing removes, and the handshake would wait for the time limit.
            if (!attempted_.contains(key)) {
                pendingFirstAttempts_.insert(key);
            }
        }
        // Given up last, after the phones' keys are in; the other way round the set could be empty
        // for a moment and complete the handshake too early.
        firstAttemptEnded(kUsbListToken);
    }

    void usbEvent(bool attached, const UsbmuxdDevice& device) {
        if (attached) {
            usbAttached(device);
        } else {
            usbDetached(device.handle);
        }
    }

    void usbAttached(const UsbmuxdDevice& device) {
        if (device.udid.empty()) {
            return;
        }
        // Remembered because usbDetached() is given the handle alone.
        usbHandles_[device.handle] = device.udid;
        auto& peer = usbPeers_[device.udid];
        if (!peer) {
            peer = std::make_shared<UsbPeer>(io_, device.udid);
        }
        // One phone can have several handles, and the same attachment may be reported more than
        // once; a handle is kept once, in order of arrival.
        if (std::find(peer->handles.begin(), peer->handles.end(), device.handle) ==
            peer->handles.end()) {
            peer->handles.push_back(device.handle);
        }
        // While a connect is running or a retry is waiting, the new handle is just stored. It is
        // used when the handles before it are gone.
        if (!peer->busy && !connections_.contains(peer->udid)) {
            attemptUsb(peer);
        }
    }

    void usbDetached(uint32_t handle) {
        auto known = usbHandles_.find(handle);
        if (known == usbHandles_.end()) {
            return;
        }
        // A copy, because erasing the entry destroys the string it refers to.
        const std::string udid = known->second;
        usbHandles_.erase(known);
        auto found = usbPeers_.find(udid);
        if (found == usbPeers_.end()) {
            return;
        }
        auto peer = found->second;
        std::erase(peer->handles, handle);
        if (!peer->handles.empty()) {
            return;  // still attached another way; its connection, if any, carries on
        }
        peer->timer.cancel();
        // Removed before the connection is dropped, so isCurrent() is false for this peer from
        // here on and late connect results or close handlers start no retry.
        usbPeers_.erase(found);
        dropConnection(udid, "detached from usbmuxd");
        // A phone that leaves before its first attempt has ended must not hold up the handshake.
        firstAttemptEnded("usb " + udid);
    }

    // The peer must have at least one handle, as front() is read; the callers check or have just
    // added one. busy stays set until usbConnectEnded(), so a peer has one connect at a time.
    void attemptUsb(const std::shared_ptr<UsbPeer>& peer) {
        peer->busy = true;
        const uint32_t handle = peer->handles.front();
        const uint16_t port = port_;
        std::weak_ptr<Impl> weak = weak_from_this();
        asio::post(worker_, [weak, peer, handle, port] {
            // The reference is released again before the blocking connect, so a slow daemon does
            // not keep the object alive; it has to be locked afresh afterwards.
            if (auto owner = weak.lock(); !owner || owner->stopped_) {
                return;
            }
            const auto fd = UsbmuxdClient::connect(handle, port);
            auto self = weak.lock();
            if (!self || self->stopped_) {
                // The channel ended during the call, so nobody is left to take the socket and it
                // is closed here.
                if (fd) {
                    UsbmuxdClient::disconnect(*fd);
                }
                return;
            }
            asio::post(self->io_, [self = self.get(), peer, handle, fd] {
                guarded("usbmuxd connect", [&] { self->usbConnectEnded(peer, handle, fd); });
            });
        });
    }

    // True while this very peer object is registered and still has the handle. Comparing pointers
    // matters when a phone was detached and attached again: the udid is the same, but the object
    // is new.
    bool isCurrent(const std::shared_ptr<UsbPeer>& peer, uint32_t handle) const {
        auto found = usbPeers_.find(peer->udid);
        return found != usbPeers_.end() && found->second == peer &&
               std::find(peer->handles.begin(), peer->handles.end(), handle) != peer->handles.end();
    }

    void usbConnectEnded(const std::shared_ptr<UsbPeer>& peer, uint32_t handle,
                         std::optional<int> fd) {
        peer->busy = false;
        const auto found = usbPeers_.find(peer->udid);
        const bool peerCurrent = found != usbPeers_.end() && found->second == peer;
        if (!isCurrent(peer, handle)) {
            // Detached meanwhile. When it is still attached another way, try that.
            if (fd) {
                UsbmuxdClient::disconnect(*fd);
            }
            // For example, with handles 5 and 9 a connect through 5 is running when 5 is detached:
            // its result is thrown away and 9 is tried at once, without a delay.
            if (peerCurrent && !peer->handles.empty() && !connections_.contains(peer->udid)) {
                attemptUsb(peer);
            }
            return;
        }
        if (!fd) {
            firstAttemptEnded("usb " + peer->udid);
            if (peer->reachable) {
                peer->reachable = false;
                linkLog(LogLevel::info, "phone " + peer->udid + " refused port " +
                                            std::to_string(port_) +
                                            " through usbmuxd; retrying while it stays attached");
            }
            retryUsb(peer);
            return;
        }
        // usbmuxd hands over a connected stream socket (local, or TCP when the daemon is reached
        // that way); reading and writing do not depend on its family.
        LinkConnection::Socket socket(io_);
        asio::error_code error;
        socket.assign(asio::generic::stream_protocol(asio::local::stream_protocol()), *fd, error);
        // When assign() fails the socket has not taken the descriptor, so it must be closed here.
        // After success the socket owns it.
        if (error) {
            UsbmuxdClient::disconnect(*fd);
            linkLog(LogLevel::error, "phone " + peer->udid + ": " + error.message());
            firstAttemptEnded("usb " + peer->udid);
            retryUsb(peer);
            return;
        }
        peer->delay = kFirstRetryDelay;
        peer->reachable = true;
        std::weak_ptr<UsbPeer> weakPeer = peer;
        std::weak_ptr<Impl> weak = weak_from_this();
        addConnection(peer->udid, std::move(socket), [weak, weakPeer](const std::string&) {
            auto self = weak.lock();
            auto current = weakPeer.lock();
            // After a detach the peer is out of usbPeers_ and no retry follows. If another handle
            // remains, the retry goes through the one that is now first.
            if (self && current && !current->handles.empty() &&
                self->isCurrent(current, current->handles.front())) {
                self->retryUsb(current);
            }
        });
        // After the connection's callback, so the delegate knows the phone at handshake time.
        firstAttemptEnded("usb " + peer->udid);
    }

    void retryUsb(const std::shared_ptr<UsbPeer>& peer) {
        // Set during the wait as well, so that an attach event does not start a second connect
        // beside the coming retry.
        peer->busy = true;
        peer->timer.expires_after(peer->delay);
        peer->delay = nextDelay(peer->delay);
        peer->timer.async_wait([self = this, peer](const asio::error_code& error) {
            guarded("usb retry", [&] {
                // Also cleared when the timer was cancelled. The checks after it cover a phone
                // that was detached while the handler was already queued.
                peer->busy = false;
                if (!error && !peer->handles.empty() &&
                    self->isCurrent(peer, peer->handles.front())) {
                    self->attemptUsb(peer);
                }
            });
        });
    }

    LinkChannelConfig config_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    // Blocking libusbmuxd calls.
    asio::thread_pool worker_{1};
    std::thread thread_;
    // Atomic because other threads compare themselves with it. Until the I/O thread has stored its
    // id it holds the default value, which matches no running thread.
    std::atomic<std::thread::id> ioThread_{};
    std::atomic<bool> stopped_ = false;

    std::mutex dispatcherMutex_;
    std::shared_ptr<Dispatcher> dispatcher_;

    // Held while a callback runs, so that destruction waits for it; recursive because a callback
    // may itself set the delegate or end the channel.
    std::recursive_mutex deliveryMutex_;
    // This and delegate_ are read and written under deliveryMutex_. Once true it stays true.
    bool closed_ = false;
    PeerChannelDelegate* delegate_ = nullptr;

    // I/O thread only.
    bool connectCalled_ = false;
    // One port for all USB phones; network phones use the port of their endpoint.
    uint16_t port_ = 0;
    bool handshakeDone_ = false;
    asio::steady_timer handshakeTimer_{io_};
    std::set<std::string> pendingFirstAttempts_;
    std::set<std::string> attempted_;
    // Keyed by endpoint id for network phones and by udid for USB phones, at most one connection
    // per key.
    std::map<std::string, std::shared_ptr<LinkConnection>> connections_;
    std::vector<std::shared_ptr<NetworkPeer>> networkPeers_;
    std::map<std::string, std::shared_ptr<UsbPeer>> usbPeers_;
    std::map<uint32_t, std::string> usbHandles_;
    UsbmuxdClient usbmuxd_;
};

LinkChannel::LinkChannel(LinkChannelConfig config)
    : impl_(std::make_shared<Impl>(std::move(config))) {
    impl_->start();
}

// The Impl may outlive the channel, held by tasks at a dispatcher or by the I/O thread, so closing
// is done here explicitly and not left to its destruction.
LinkChannel::~LinkChannel() {
    impl_->shutdown();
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

// Ends just the I/O thread. The delegate, the worker and the usbmuxd subscription stay until the
// destructor, and tasks already at a dispatcher can still run. Later connects and sends have no
// effect.
void LinkChannel::stopForExit() {
    impl_->stop();
}

}  // namespace lumivar
