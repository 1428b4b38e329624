// NetworkTransport: phones on the local network at configured host:port endpoints (device id:
// the endpoint text). Each endpoint is resolved and connected to, and retried with a backoff
// while it refuses, cannot be reached, or its connection ends. Watched endpoints (those a local
// service lists) are asked for again every interval: a new one is added, one no longer listed
// is retried no more. Each connection has TCP keepalive
// on (kPhoneKeepalive), so that a phone that vanishes without closing (off the network, out of
// power) ends its connection like one that closes. I/O thread only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/link/channel/internal/retry_backoff.h"
#include "shared/link/channel/internal/transport.h"
#include "shared/link/channel/link_channel.h"
#include "shared/link/channel/peer_endpoints.h"

namespace lumivar {

class NetworkTransport final : public Transport {
  public:
    using Watched = std::function<std::vector<PeerEndpoint>()>;
    // Endpoints with equal text are one phone: the first is kept. watched may be empty.
    NetworkTransport(asio::io_context& io, std::vector<PeerEndpoint> endpoints, Watched watched,
                     std::chrono::milliseconds interval, TransportHost& host);

    void start(uint16_t port) override;
    void stop() override {}

  private:
    struct Peer {
        Peer(asio::io_context& io, PeerEndpoint endpointValue)
            : endpoint(std::move(endpointValue)), resolver(io), timer(io) {}
        PeerEndpoint endpoint;
        asio::ip::tcp::resolver resolver;
        asio::steady_timer timer;
        RetryBackoff backoff;
        bool reachable = true;  // for logging only the changes
        bool watched = false;   // listed by the watched source
        bool removed = false;   // no longer listed: tried no more
    };

    // Adds the endpoint unless one of that text is there; the peer, or null.
    std::shared_ptr<Peer> add(PeerEndpoint endpoint, bool watched);
    void watchSoon();
    void watch();
    void attempt(const std::shared_ptr<Peer>& peer);
    void connectTo(const std::shared_ptr<Peer>& peer,
                   const asio::ip::tcp::resolver::results_type& results);
    void connected(const std::shared_ptr<Peer>& peer, asio::ip::tcp::socket socket);
    void attemptFailed(const std::shared_ptr<Peer>& peer, const std::string& reason);
    void retry(const std::shared_ptr<Peer>& peer);

    asio::io_context& io_;
    TransportHost& host_;
    const Watched watched_;
    const std::chrono::milliseconds interval_;
    asio::steady_timer watchTimer_;
    std::vector<std::shared_ptr<Peer>> peers_;
};

}  // namespace lumivar
