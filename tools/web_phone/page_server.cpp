#include "tools/web_phone/page_server.h"

#include <chrono>
#include <deque>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "shared/link/channel/frame_header.h"
#include "tools/web_phone/token_store.h"

namespace lumivar::webphone {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;

// What the page must offer as its WebSocket subprotocols: the link's own, and its token.
constexpr std::string_view kLinkProtocol = "lumivar-link";
constexpr std::string_view kTokenProtocolPrefix = "lumivar-token.";
// A request is a few headers and, for pairing, no body at all.
constexpr uint32_t kMaxRequestHeaderBytes = 8 * 1024;
constexpr uint64_t kMaxRequestBodyBytes = 4 * 1024;
// Messages to the page are settings and state, a few each second at most; a page that lets
// this many pile up is not reading.
constexpr size_t kMaxQueuedToPage = 64;
constexpr std::chrono::seconds kHandshakeTimeout{10};
constexpr std::chrono::seconds kRequestTimeout{30};

void logLine(const std::string& line) {
    std::cout << line << std::endl;
}

// The subprotocols the page offered, comma-separated in one header; a few at most.
std::vector<std::string> offeredProtocols(std::string_view header) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= header.size() && out.size() < 8) {
        const size_t comma = std::min(header.find(',', start), header.size());
        std::string_view item = header.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty()) {
            out.emplace_back(item);
        }
        start = comma + 1;
    }
    return out;
}

}  // namespace

class PageSession;
class HttpsSession;

class PageServer::Impl {
  public:
    Impl(PageServerConfig config, Callbacks callbacks)
        : config_(std::move(config)),
          callbacks_(std::move(callbacks)),
          work_(net::make_work_guard(context_)) {}

    Expected<void> setUp();
    void stop();
    uint16_t port() const { return port_; }
    std::string issuePairingToken();

    // Web thread, for the sessions.
    void serve(std::shared_ptr<HttpsSession> session, http::request<http::string_body> request);
    void pageMessage(const std::shared_ptr<PageSession>& page, uint32_t type,
                     std::vector<uint8_t> payload);
    void pageClosed(const PageSession* page, const std::string& reason);

  private:
    Expected<void> listenWeb();
    void acceptWeb();
    http::response<http::string_body> respond(const http::request<http::string_body>& request);
    void upgrade(const std::shared_ptr<HttpsSession>& session,
                 http::request<http::string_body> request);
    void refuse(const std::shared_ptr<HttpsSession>& session,
                const http::request<http::string_body>& request, http::status status,
                const std::string& why);

    const PageServerConfig config_;
    const Callbacks callbacks_;
    net::io_context context_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    ssl::context tls_{ssl::context::tls_server};
    net::ip::tcp::acceptor webAcceptor_{context_};
    std::optional<TokenStore> tokens_;
    std::vector<std::weak_ptr<HttpsSession>> sessions_;
    std::weak_ptr<PageSession> page_;
    std::string pagePhone_;
    uint16_t port_ = 0;
    std::thread thread_;
    bool stopped_ = false;
};

// One TLS connection from a browser: the handshake, then HTTP requests until it becomes the
// page's WebSocket or ends.
class HttpsSession : public std::enable_shared_from_this<HttpsSession> {
  public:
    HttpsSession(net::ip::tcp::socket socket, ssl::context& tls, PageServer::Impl& owner)
        : stream_(std::move(socket), tls), owner_(owner) {}

    void start() {
        beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
        stream_.async_handshake(ssl::stream_base::server,
                                [self = shared_from_this()](const beast::error_code& error) {
                                    if (!error) {
                                        self->readRequest();
                                    }
                                });
    }

    void readRequest() {
        parser_.emplace();
        parser_->header_limit(kMaxRequestHeaderBytes);
        parser_->body_limit(kMaxRequestBodyBytes);
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](const beast::error_code& error, size_t) {
                             if (error) {
                                 self->shutDown();
                                 return;
                             }
                             self->owner_.serve(self, self->parser_->release());
                         });
    }

    void write(http::response<http::string_body> response, bool thenClose) {
        auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
        http::async_write(
            stream_, *shared,
            [self = shared_from_this(), shared, thenClose](const beast::error_code& error, size_t) {
                if (error || thenClose || !shared->keep_alive()) {
                    self->shutDown();
                    return;
                }
                self->readRequest();
            });
    }

    void shutDown() {
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
        stream_.async_shutdown([self = shared_from_this()](const beast::error_code&) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->stream_).socket().close(ignored);
        });
    }

    void close() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    beast::ssl_stream<beast::tcp_stream> takeStream() { return std::move(stream_); }

  private:
    beast::ssl_stream<beast::tcp_stream> stream_;
    PageServer::Impl& owner_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// The page's WebSocket: binary messages, each one frame of the link (16-byte header, then its
// payload). One write in flight; reads one message at a time.
class PageSession : public std::enable_shared_from_this<PageSession> {
  public:
    PageSession(beast::ssl_stream<beast::tcp_stream> stream, std::string phone,
                size_t maxMessageBytes, PageServer::Impl& owner)
        : socket_(std::move(stream)),
          phone_(std::move(phone)),
          maxMessageBytes_(maxMessageBytes),
          owner_(owner) {}

    const std::string& phone() const { return phone_; }

    void accept(http::request<http::string_body> request, std::function<void()> opened) {
        beast::get_lowest_layer(socket_).expires_never();
        socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        socket_.set_option(
            websocket::stream_base::decorator([](websocket::response_type& response) {
                response.set(http::field::sec_websocket_protocol, kLinkProtocol);
            }));
        socket_.read_message_max(maxMessageBytes_);
        socket_.binary(true);
        socket_.async_accept(request, [self = shared_from_this(),
                                       opened = std::move(opened)](const beast::error_code& error) {
            if (error) {
                self->end("the WebSocket handshake failed: " + error.message());
                return;
            }
            opened();
            self->readNext();
        });
    }

    void send(uint32_t type, const std::string& payload) {
        if (ended_) {
            return;
        }
        if (queue_.size() >= kMaxQueuedToPage) {
            end("the page does not read its messages");
            return;
        }
        const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
        std::string message(header.begin(), header.end());
        message += payload;
        queue_.push_back(std::move(message));
        if (!writing_) {
            writeNext();
        }
    }

    // Ends the WebSocket without a word to the page: the service stops.
    void close() {
        ended_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(socket_).socket().close(ignored);
    }

  private:
    void readNext() {
        socket_.async_read(
            buffer_, [self = shared_from_this()](const beast::error_code& error, size_t) {
                if (error) {
                    self->end(error == websocket::error::message_too_big
                                  ? "a message larger than a frame may be"
                              : error == websocket::error::closed ? "closed by the page"
                                                                  : error.message());
                    return;
                }
                self->receive();
            });
    }

    void receive() {
        const auto data = buffer_.cdata();
        const auto* bytes = static_cast<const uint8_t*>(data.data());
        const size_t size = data.size();
        if (!socket_.got_binary() || size < kFrameHeaderSize) {
            fail("a message that is not a frame");
            return;
        }
        const FrameHeader header =
            decodeFrameHeader(std::span<const uint8_t, kFrameHeaderSize>(bytes, kFrameHeaderSize));
        if (const auto problem = checkFrameHeader(header)) {
            fail(std::string(describe(*problem)));
            return;
        }
        if (header.length != size - kFrameHeaderSize) {
            fail("a frame whose length is not its message's");
            return;
        }
        std::vector<uint8_t> payload(bytes + kFrameHeaderSize, bytes + size);
        buffer_.consume(size);
        owner_.pageMessage(shared_from_this(), header.type, std::move(payload));
        readNext();
    }

    void writeNext() {
        writing_ = true;
        socket_.async_write(net::buffer(queue_.front()),
                            [self = shared_from_this()](const beast::error_code& error, size_t) {
                                self->writing_ = false;
                                if (error) {
                                    self->end(error.message());
                                    return;
                                }
                                self->queue_.pop_front();
                                if (!self->queue_.empty() && !self->ended_) {
                                    self->writeNext();
                                }
                            });
    }

    // The page broke the rules: it is told why in the close frame and let go.
    void fail(const std::string& reason) {
        if (ended_) {
            return;
        }
        ended_ = true;
        owner_.pageClosed(this, reason);
        socket_.async_close(websocket::close_reason(websocket::close_code::policy_error),
                            [self = shared_from_this()](const beast::error_code&) {});
    }

    void end(const std::string& reason) {
        if (ended_) {
            return;
        }
        ended_ = true;
        owner_.pageClosed(this, reason);
        beast::error_code ignored;
        beast::get_lowest_layer(socket_).socket().close(ignored);
    }

    websocket::stream<beast::ssl_stream<beast::tcp_stream>> socket_;
    const std::string phone_;
    const size_t maxMessageBytes_;
    PageServer::Impl& owner_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool ended_ = false;
};

Expected<void> PageServer::Impl::setUp() {
    auto opened = TokenStore::open(config_.tokenFile);
    if (!opened) {
        return Unexpected(std::move(opened).error());
    }
    tokens_ = std::move(*opened);
    beast::error_code failure;
    tls_.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                     ssl::context::no_tlsv1_1);
    tls_.use_certificate_chain(net::buffer(config_.certificate.certificatePem), failure);
    if (!failure) {
        tls_.use_private_key(net::buffer(config_.certificate.privateKeyPem), ssl::context::pem,
                             failure);
    }
    if (failure) {
        return Unexpected("the certificate cannot be used: " + failure.message());
    }
    if (auto listening = listenWeb(); !listening) {
        return listening;
    }
    thread_ = std::thread([this] {
        for (;;) {
            try {
                context_.run();
                return;
            } catch (const std::exception& caught) {
                std::cerr << "lumivar-web-phone: web thread: " << caught.what() << std::endl;
            }
        }
    });
    return {};
}

Expected<void> PageServer::Impl::listenWeb() {
    beast::error_code failure;
    const auto address = net::ip::make_address(config_.listenAddress, failure);
    if (failure) {
        return Unexpected("not an address to listen on: " + config_.listenAddress);
    }
    const net::ip::tcp::endpoint endpoint(address, config_.port);
    webAcceptor_.open(endpoint.protocol(), failure);
    if (!failure) {
        webAcceptor_.set_option(net::socket_base::reuse_address(true), failure);
    }
    if (!failure) {
        webAcceptor_.bind(endpoint, failure);
    }
    if (!failure) {
        webAcceptor_.listen(net::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        return Unexpected("cannot listen on " + config_.listenAddress + ":" +
                          std::to_string(config_.port) + ": " + failure.message());
    }
    port_ = webAcceptor_.local_endpoint().port();
    acceptWeb();
    return {};
}

void PageServer::Impl::acceptWeb() {
    webAcceptor_.async_accept([this](const beast::error_code& error, net::ip::tcp::socket socket) {
        if (error == net::error::operation_aborted || !webAcceptor_.is_open()) {
            return;
        }
        if (!error) {
            auto session = std::make_shared<HttpsSession>(std::move(socket), tls_, *this);
            std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
            sessions_.push_back(session);
            session->start();
        }
        acceptWeb();
    });
}

void PageServer::Impl::serve(std::shared_ptr<HttpsSession> session,
                             http::request<http::string_body> request) {
    if (websocket::is_upgrade(request)) {
        upgrade(session, std::move(request));
        return;
    }
    session->write(respond(request), false);
}

http::response<http::string_body> PageServer::Impl::respond(
    const http::request<http::string_body>& request) {
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy", "default-src 'self'; connect-src 'self'");
    response.set("Referrer-Policy", "no-referrer");
    // The page's own options ride in the query; the files are chosen by path alone.
    std::string_view target = request.target();
    target = target.substr(0, target.find('?'));
    const auto page = [&](http::status status, const char* type, std::string body) {
        response.result(status);
        response.set(http::field::content_type, type);
        response.body() = std::move(body);
        response.prepare_payload();
        return response;
    };
    if (request.method() == http::verb::get && (target == "/" || target == "/index.html")) {
        return page(http::status::ok, "text/html; charset=utf-8", config_.indexPage);
    }
    if (request.method() == http::verb::get && target == "/phone.js") {
        return page(http::status::ok, "text/javascript; charset=utf-8", config_.script);
    }
    if (request.method() == http::verb::post && target == "/pair") {
        // The one-time token comes as a bearer token, never in a URL a log could keep.
        std::string_view authorization = request[http::field::authorization];
        const std::string_view bearer = "Bearer ";
        const auto paired =
            authorization.substr(0, bearer.size()) == bearer
                ? tokens_->pair(authorization.substr(bearer.size()), TokenStore::Clock::now())
                : Unexpected("no pairing token");
        if (!paired) {
            logLine("pairing refused: " + paired.error());
            return page(http::status::forbidden, "application/json",
                        "{\"error\":\"pairing refused\"}");
        }
        logLine("paired " + paired->phone);
        return page(http::status::ok, "application/json",
                    "{\"phone\":\"" + paired->phone + "\",\"token\":\"" + paired->token + "\"}");
    }
    return page(http::status::not_found, "text/plain; charset=utf-8", "not found\n");
}

void PageServer::Impl::refuse(const std::shared_ptr<HttpsSession>& session,
                              const http::request<http::string_body>& request, http::status status,
                              const std::string& why) {
    logLine("page refused: " + why);
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(http::obsolete_reason(status)) + "\n";
    response.keep_alive(false);
    response.prepare_payload();
    session->write(std::move(response), true);
}

void PageServer::Impl::upgrade(const std::shared_ptr<HttpsSession>& session,
                               http::request<http::string_body> request) {
    if (request.target() != "/link") {
        refuse(session, request, http::status::not_found, "a WebSocket for another path");
        return;
    }
    bool speaksLink = false;
    std::optional<std::string> phone;
    for (const auto& offered : offeredProtocols(request[http::field::sec_websocket_protocol])) {
        if (offered == kLinkProtocol) {
            speaksLink = true;
        } else if (offered.rfind(kTokenProtocolPrefix, 0) == 0 && !phone) {
            phone =
                tokens_->phoneFor(std::string_view(offered).substr(kTokenProtocolPrefix.size()));
        }
    }
    if (!speaksLink) {
        refuse(session, request, http::status::bad_request, "no lumivar-link subprotocol");
        return;
    }
    if (!phone) {
        refuse(session, request, http::status::forbidden, "no valid token");
        return;
    }
    if (const auto current = page_.lock()) {
        // The streaming page keeps its place; the newcomer is told the phone is busy.
        refuse(session, request, http::status::conflict,
               current->phone() == *phone
                   ? *phone + " is already connected"
                   : "another phone (" + current->phone() + ") is streaming");
        return;
    }
    auto page = std::make_shared<PageSession>(session->takeStream(), *phone,
                                              config_.maxMessageBytes, *this);
    page_ = page;
    pagePhone_ = *phone;
    std::weak_ptr<PageSession> weak = page;
    page->accept(std::move(request), [this, weak, phone = *phone] {
        logLine("page connected: " + phone);
        net::io_context::executor_type executor = context_.get_executor();
        callbacks_.opened(phone, [executor, weak](uint32_t type, std::string payload) {
            net::post(executor, [weak, type, payload = std::move(payload)] {
                if (const auto target = weak.lock()) {
                    target->send(type, payload);
                }
            });
        });
    });
}

void PageServer::Impl::pageMessage(const std::shared_ptr<PageSession>& page, uint32_t type,
                                   std::vector<uint8_t> payload) {
    if (page_.lock() == page) {
        callbacks_.message(type, std::move(payload));
    }
}

void PageServer::Impl::pageClosed(const PageSession* page, const std::string& reason) {
    const auto current = page_.lock();
    if (current.get() != page) {
        return;
    }
    logLine("page disconnected: " + pagePhone_ + ": " + reason);
    page_.reset();
    callbacks_.closed();
}

std::string PageServer::Impl::issuePairingToken() {
    // The token store belongs to the web thread.
    std::promise<std::string> token;
    auto result = token.get_future();
    net::post(context_, [this, &token] {
        token.set_value(tokens_->issuePairingToken(TokenStore::Clock::now()));
    });
    return result.get();
}

void PageServer::Impl::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    net::post(context_, [this] {
        beast::error_code ignored;
        webAcceptor_.close(ignored);
        if (const auto page = page_.lock()) {
            page->close();
        }
        page_.reset();
        for (auto& weak : sessions_) {
            if (const auto session = weak.lock()) {
                session->close();
            }
        }
    });
    work_.reset();
    // Whatever is still under way (a TLS shutdown, a close frame) is abandoned after a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    context_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

PageServer::~PageServer() {
    stop();
}

Expected<std::unique_ptr<PageServer>> PageServer::start(PageServerConfig config,
                                                        Callbacks callbacks) {
    auto impl = std::make_shared<Impl>(std::move(config), std::move(callbacks));
    if (auto setUp = impl->setUp(); !setUp) {
        return Unexpected(std::move(setUp).error());
    }
    return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

void PageServer::stop() {
    impl_->stop();
}
uint16_t PageServer::port() const {
    return impl_->port();
}
std::string PageServer::issuePairingToken() {
    return impl_->issuePairingToken();
}

}  // namespace lumivar::webphone
