// The page's side of the browser phone in C++, for tests and benchmarks: what page/phone.js says
// over the network, on a real TLS connection (Boost.Beast over OpenSSL). It pairs over HTTPS with
// the one-time token, opens the WebSocket with the link's subprotocol and the token, and sends
// and reads the link's frames, one frame per binary message. Blocking calls, one thread at a
// time; a caller that goes on asynchronously takes the socket and its context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace lumivar::webphone::testing {

// One frame of the link as the page sends it in one binary message: the header, then payload.
[[nodiscard]] std::string pageFrame(uint32_t type, std::string_view payload);

// The subprotocols the page offers: the link's own, and its long-lived token.
[[nodiscard]] std::string pageProtocols(const std::string& token);

// The settings the page describes its camera with (phone.js's describeSettings): one browser
// camera whose formats go up to width x height, that size chosen, at fps.
[[nodiscard]] std::string pageSettings(int width, int height, int fps);

class PageClient {
  public:
    using Socket =
        boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    // host: the address the service is reached at.
    explicit PageClient(std::string host = "127.0.0.1");
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // The status the service answers a WebSocket upgrade with these subprotocols, read as plain
    // HTTP so that a refusal's status is seen; 0 when there is no answer.
    [[nodiscard]] int upgradeStatus(uint16_t port, const std::string& protocols);

    // The page's WebSocket with these subprotocols, as the browser sets it up (no Nagle, one
    // frame a message): 101 when it is open, else 0 (also when nothing listens).
    [[nodiscard]] int open(uint16_t port, const std::string& protocols);

    // One message on the open WebSocket.
    void send(const std::string& bytes, bool binary = true);

    // The next message's type and payload; none once the server closed.
    [[nodiscard]] std::optional<std::pair<uint32_t, std::string>> receive();

    // Reads until a message of type arrives; its payload, or none when the server closed.
    [[nodiscard]] std::optional<std::string> receiveType(uint32_t type);

    // The long-lived token for a one-time one, over HTTPS as the page asks, from a browser that
    // says it is userAgent (none: no such header); empty when refused.
    [[nodiscard]] std::string pair(uint16_t port, const std::string& oneTime,
                                   const std::string& userAgent = "");

    // The open WebSocket and the context it runs on, for a caller that goes on asynchronously,
    // running the context on one thread of its own.
    [[nodiscard]] Socket& socket() { return *socket_; }
    [[nodiscard]] boost::asio::io_context& context() { return context_; }

  private:
    const std::string host_;
    boost::asio::io_context context_;
    // It talks to its own service on loopback; the certificate is tested elsewhere.
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
    std::unique_ptr<Socket> socket_;
};

}  // namespace lumivar::webphone::testing
