/*
 * Keeps trying to connect to each network endpoint by resolving its host, connecting, and handing
 * the socket to the host's connection table. A failure at any stage, or the end of a connection,
 * leads to retry(), whose timer starts the chain again. Pending callbacks hold their peer by
 * shared_ptr, so a peer can outlive its place in peers_; the removed flag tells them to stop. A
 * second timer compares the watched list with peers_ at a fixed interval.
 */
#include "shared/link/channel/internal/network_transport.h"

#include <asio/connect.hpp>

#include <algorithm>
#include <utility>

#include "platform/system/exception_guard.h"
#include "platform/system/tcp_keepalive.h"
#include "shared/link/channel/internal/link_log.h"

namespace lumivar {

NetworkTransport::NetworkTransport(asio::io_context& io, std::vector<PeerEndpoint> endpoints,
                                   Watched watched, std::chrono::milliseconds interval,
                                   TransportHost& host)
    : io_(io), host_(host), watched_(std::move(watched)), interval_(interval), watchTimer_(io) {
    // Only fills peers_; resolving and connecting wait for start().
    for (auto& endpoint : endpoints) {
        (void)add(std::move(endpoint), false);
    }
}

std::shared_ptr<NetworkTransport::Peer> NetworkTransport::add(PeerEndpoint endpoint, bool watched) {
    const bool known = std::any_of(peers_.begin(), peers_.end(), [&](const auto& peer) {
        return peer->endpoint.id == endpoint.id;
    });
    if (known) {
        return nullptr;
    }
    auto peer = std::make_shared<Peer>(io_, std::move(endpoint));
    peer->watched = watched;
    peers_.push_back(peer);
    return peer;
}

// The port argument is unused because each endpoint brings its own.
void NetworkTransport::start(uint16_t) {
    if (watched_) {
        for (auto& endpoint : watched_()) {
            (void)add(std::move(endpoint), true);
        }
    }
    // Every peer is announced before any attempt starts. Peers that watch() adds later are not
    // announced, so the handshake does not wait for them.
    for (const auto& peer : peers_) {
        host_.expectFirstAttempt(AttemptKey::networkPeer(peer->endpoint.id));
    }
    for (const auto& peer : peers_) {
        attempt(peer);
    }
    if (watched_) {
        watchSoon();
    }
}

// The timer is set again only after watch() has returned, so passes do not overlap however long a
// listing takes. The handler holds a plain this, so the transport must outlive it.
void NetworkTransport::watchSoon() {
    watchTimer_.expires_after(interval_);
    watchTimer_.async_wait([this](const asio::error_code& error) {
        if (!error) {
            guardExceptions(linkLog, "watch", [&] { watch(); });
            watchSoon();
        }
    });
}

void NetworkTransport::watch() {
    std::vector<PeerEndpoint> listed = watched_();
    const auto isListed = [&](const std::string& id) {
        return std::any_of(listed.begin(), listed.end(),
                           [&](const PeerEndpoint& endpoint) { return endpoint.id == id; });
    };
    // This pass must come before the loop below, which moves the endpoints out of listed and would
    // leave isListed() nothing to compare. Configured peers stay whatever the list says: with A
    // configured and A and B listed, only B is added as watched, and only B goes when the list
    // becomes empty.
    std::erase_if(peers_, [&](const std::shared_ptr<Peer>& peer) {
        if (!peer->watched || isListed(peer->endpoint.id)) {
            return false;
        }
        // Cancelling does not reach a connect in progress or a handler already queued, so those
        // check this flag. An open connection is left alone here.
        peer->removed = true;
        peer->timer.cancel();
        peer->resolver.cancel();
        linkLog(LogLevel::info, "phone " + peer->endpoint.id + " is no longer listed");
        return true;
    });
    for (auto& endpoint : listed) {
        // Null for an endpoint already in peers_, so a known or repeated entry does not start a
        // second chain of attempts.
        if (auto peer = add(std::move(endpoint), true)) {
            linkLog(LogLevel::info, "phone " + peer->endpoint.id + " is listed");
            attempt(peer);
        }
    }
}

void NetworkTransport::attempt(const std::shared_ptr<Peer>& peer) {
    if (peer->removed) {
        return;
    }
    peer->resolver.async_resolve(
        peer->endpoint.host, std::to_string(peer->endpoint.port),
        [this, peer](const asio::error_code& error,
                     const asio::ip::tcp::resolver::results_type& results) {
            guardExceptions(linkLog, "resolve", [&] {
                if (error) {
                    attemptFailed(peer, error.message());
                    return;
                }
                connectTo(peer, results);
            });
        });
}

void NetworkTransport::connectTo(const std::shared_ptr<Peer>& peer,
                                 const asio::ip::tcp::resolver::results_type& results) {
    // Shared with the handler so that the socket lives until the connect ends. async_connect tries
    // the resolved addresses in turn and reports an error only when none of them accepts.
    auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
    asio::async_connect(
        *socket, results,
        [this, peer, socket](const asio::error_code& error, const asio::ip::tcp::endpoint&) {
            guardExceptions(linkLog, "connect", [&] {
                if (error) {
                    attemptFailed(peer, error.message());
                    return;
                }
                connected(peer, std::move(*socket));
            });
        });
}

void NetworkTransport::connected(const std::shared_ptr<Peer>& peer, asio::ip::tcp::socket socket) {
    if (peer->removed) {
        return;  // no longer listed while it connected: the socket closes here
    }
    // Sending small frames without delay is an improvement, not a condition: if the option is
    // refused, the connection is used all the same.
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (!enableTcpKeepalive(socket.native_handle(), kPhoneKeepalive)) {
        linkLog(LogLevel::error, "phone " + peer->endpoint.id +
                                     ": keepalive refused; a phone that vanishes goes unnoticed");
    }
    peer->reachable = true;
    // A strong pointer here would let the connection's callbacks keep a removed peer alive. With a
    // weak one, lock() fails once the peer is gone, and the end of its connection starts no retry.
    std::weak_ptr<Peer> weakPeer = peer;
    host_.connections().add(peer->endpoint.id, LinkConnection::Socket(std::move(socket)),
                            {[weakPeer] {
                                 if (const auto current = weakPeer.lock()) {
                                     current->backoff.reset();
                                 }
                             },
                             [this, weakPeer](const ConnectionEnd& end) {
                                 if (const auto current = weakPeer.lock()) {
                                     // The cap must rise before retry() calls next(). With the
                                     // delay at 1000 ms, next() then returns 1000 and stores 2000;
                                     // in the other order it would store 1000 again.
                                     if (end.protocolError) {
                                         current->backoff.protocolError();
                                     }
                                     retry(current);
                                 }
                             }});
    // After the connection's callback, so the delegate knows the phone at handshake time.
    host_.firstAttemptEnded(AttemptKey::networkPeer(peer->endpoint.id));
}

void NetworkTransport::attemptFailed(const std::shared_ptr<Peer>& peer, const std::string& reason) {
    if (peer->removed) {
        return;
    }
    // Starts true, so the first failure is logged and later ones stay quiet until a connection
    // succeeds.
    if (peer->reachable) {
        peer->reachable = false;
        linkLog(LogLevel::info, "phone " + peer->endpoint.id + " unreachable (" + reason +
                                    "); retrying while it stays configured");
    }
    // Sent on every failure, not just the first; HandshakeTracker ignores later ends of the same
    // key.
    host_.firstAttemptEnded(AttemptKey::networkPeer(peer->endpoint.id));
    retry(peer);
}

void NetworkTransport::retry(const std::shared_ptr<Peer>& peer) {
    if (peer->removed) {
        return;
    }
    // For a peer that keeps refusing, the waits are 100, 200, 400 and 800 ms, then 1000 ms each
    // time.
    peer->timer.expires_after(peer->backoff.next());
    peer->timer.async_wait([this, peer](const asio::error_code& error) {
        if (!error) {
            guardExceptions(linkLog, "retry", [&] { attempt(peer); });
        }
    });
}

}  // namespace lumivar
