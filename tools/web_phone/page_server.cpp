/*
 * Runs an HTTPS server on a thread of its own: each accepted socket becomes an HttpsSession, whose
 * requests PageServer::Impl answers or, once a token is matched to a phone, turns into a
 * PageSession by moving the stream over. Frames from the page go through the callbacks to the
 * owner, and the owner's messages come back through a sender that posts to the same thread.
 * Control requests are handled there too, so the tokens, pages and listeners they share need no
 * lock. setUp has to be done before the thread starts, and stop ends both the connections and the
 * thread.
 */
#include "tools/web_phone/page_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/system/private_file.h"
#include "shared/link/channel/frame_header.h"
#include "shared/records/pairing_offer.h"
#include "tools/web_phone/control_server.h"
#include "tools/web_phone/network_rule.h"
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
// The token travels as a subprotocol because a browser's WebSocket API lets a page set no headers
// of its own. What follows the prefix is the token: "lumivar-token.abc" offers "abc".
constexpr std::string_view kTokenProtocolPrefix = "lumivar-token.";
// A request is a few headers and, for pairing, no body at all.
constexpr uint32_t kMaxRequestHeaderBytes = 8 * 1024;
constexpr uint64_t kMaxRequestBodyBytes = 4 * 1024;
// Messages to the page are settings and state, a few each second at most; a page that lets
// this many pile up is not reading.
constexpr size_t kMaxQueuedToPage = 64;
constexpr std::chrono::seconds kHandshakeTimeout{10};
// Covers the whole read of one request, the idle wait on a kept-alive connection included, so a
// quiet browser is let go after 30 seconds.
constexpr std::chrono::seconds kRequestTimeout{30};

void logLine(const std::string& line) {
    std::cout << line << std::endl;
}

// The subprotocols the page offered, comma-separated in one header; a few at most.
std::vector<std::string> offeredProtocols(std::string_view header) {
    // Takes up to eight non-empty items in the order offered, with the spaces around them cut.
    // "lumivar-link, lumivar-token.abc" gives two, an empty header none.
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= header.size() && out.size() < 8) {
        // With no comma left find gives npos, which min turns into the header's end; start then
        // becomes size + 1 and the loop ends.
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

// The pairing, phone and listening state belongs to the web thread. setUp touches it earlier,
// while no other thread exists, and the owner's questions about it come in through onWebThread.
class PageServer::Impl {
  public:
    // certificate_ is copied out of config_, as the parameter has been moved from by then; this
    // relies on config_ being declared first.
    Impl(PageServerConfig config, Callbacks callbacks)
        : config_(std::move(config)),
          callbacks_(std::move(callbacks)),
          work_(net::make_work_guard(context_)),
          certificate_(config_.certificate) {}

    Expected<void> setUp();
    void stop();
    uint16_t port() const { return port_; }
    // From other threads: done on the web thread.
    Certificate certificate();
    Expected<std::string> openPairing();
    std::vector<std::string> servedAddresses();

    // Web thread, for the sessions.
    void serve(std::shared_ptr<HttpsSession> session, http::request<http::string_body> request);
    void pageMessage(const std::shared_ptr<PageSession>& page, uint32_t type,
                     std::vector<uint8_t> payload);
    void pageClosed(const PageSession* page, const std::string& reason);

  private:
    template <class Work>
    auto onWebThread(Work work) -> decltype(work());

    Expected<void> useCertificate(const Certificate& certificate);
    Expected<void> listenOn(const std::string& address);
    void acceptWeb(const std::shared_ptr<net::ip::tcp::acceptor>& acceptor,
                   const std::string& address);
    void stopListening(const std::string& address);
    http::response<http::string_body> respond(const http::request<http::string_body>& request);
    void upgrade(const std::shared_ptr<HttpsSession>& session,
                 http::request<http::string_body> request);
    void refuse(const std::shared_ptr<HttpsSession>& session,
                const http::request<http::string_body>& request, http::status status,
                const std::string& why);

    // The pairing and network state, web thread.
    ControlReply control(const ControlRequest& request);
    ControlState state();
    Expected<std::string> startPairing();
    std::string pairingUrl(const std::string& token) const;
    void writePairingFile();
    // closeNow: the LAN closed at once where the rule says so, else at the next look.
    void endPairing(const std::string& why, bool closeNow = true);
    void forget(const std::string& phone);
    void phonesChanged();
    void updateNetwork();
    void remakeCertificate(const std::vector<std::string>& addresses);
    void checkSoon();
    void loadAllowNetwork();

    const PageServerConfig config_;
    const Callbacks callbacks_;
    // Declared ahead of the work guard, acceptors, timer and control server, which are built on
    // it, so that it is destroyed after them.
    net::io_context context_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    ssl::context tls_{ssl::context::tls_server};
    Certificate certificate_;
    std::string indexPage_;
    // The fixed addresses first, then the LAN ones while served.
    std::vector<std::pair<std::string, std::shared_ptr<net::ip::tcp::acceptor>>> acceptors_;
    std::vector<std::string> unservable_;  // LAN addresses that failed, told once
    std::optional<TokenStore> tokens_;
    // Weak, as a session is kept alive by its own pending operation; the list is there so that
    // stopping and closing the LAN can reach the open ones.
    std::vector<std::weak_ptr<HttpsSession>> sessions_;
    // One page a phone. An entry whose page is gone counts as absent, so a lookup has to lock the
    // pointer or ask whether it expired.
    std::map<std::string, std::weak_ptr<PageSession>> pages_;
    std::shared_ptr<ControlServer> control_;
    net::steady_timer check_{context_};
    std::string pairingToken_;  // while pairing is open
    // On the system clock, since it is written to a file for another process; the store judges
    // expiry by its own Clock.
    std::chrono::system_clock::time_point pairingExpires_;
    bool serving_ = false;  // set up in full: the files told are this service's
    bool allowNetwork_ = true;
    // 0 until the first listener is bound; from then on the port that further addresses share.
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopped_ = false;  // set by the owner's thread, read on the others
};

// One TLS connection from a browser: the handshake, then HTTP requests until it becomes the
// page's WebSocket or ends.
class HttpsSession : public std::enable_shared_from_this<HttpsSession> {
  public:
    // address: the one listened on that it came through.
    HttpsSession(net::ip::tcp::socket socket, ssl::context& tls, std::string address,
                 PageServer::Impl& owner)
        : stream_(std::move(socket), tls), address_(std::move(address)), owner_(owner) {}

    const std::string& address() const { return address_; }

    void start() {
        beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
        // The handler holds the session through self. After a failed handshake nothing more is
        // started, so the last reference goes and the socket closes with it.
        stream_.async_handshake(ssl::stream_base::server,
                                [self = shared_from_this()](const beast::error_code& error) {
                                    if (!error) {
                                        self->readRequest();
                                    }
                                });
    }

    void readRequest() {
        // A Beast parser reads one message only, so each request gets a fresh one. buffer_ is
        // kept, as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kMaxRequestHeaderBytes);
        parser_->body_limit(kMaxRequestBodyBytes);
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](const beast::error_code& error, size_t) {
                             // A browser that closes the connection or stays silent past the time
                             // limit ends up here as well.
                             if (error) {
                                 self->shutDown();
                                 return;
                             }
                             self->owner_.serve(self, self->parser_->release());
                         });
    }

    void write(http::response<http::string_body> response, bool thenClose) {
        // async_write only refers to the message, so it is put where the handler can keep it alive
        // until the last byte is out.
        auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
        http::async_write(
            stream_, *shared,
            [self = shared_from_this(), shared, thenClose](const beast::error_code& error, size_t) {
                if (error || thenClose || !shared->keep_alive()) {
                    self->shutDown();
                    return;
                }
                // Read only once the answer is out, so answers keep the order of their requests
                // and never overlap on the stream.
                self->readRequest();
            });
    }

    void shutDown() {
        // A browser may never answer the TLS goodbye; after two seconds the wait fails and the
        // socket is closed all the same.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
        stream_.async_shutdown([self = shared_from_this()](const beast::error_code&) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->stream_).socket().close(ignored);
        });
    }

    // Cuts the connection without a TLS goodbye, for closing the LAN and for stopping, where
    // nobody waits for the browser.
    void close() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    // Leaves the session without a usable stream: it must not read, write or close after this, and
    // it ends when the handler that holds it returns.
    beast::ssl_stream<beast::tcp_stream> takeStream() { return std::move(stream_); }

  private:
    beast::ssl_stream<beast::tcp_stream> stream_;
    const std::string address_;
    PageServer::Impl& owner_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// The page's WebSocket: binary messages, each one frame of the link (16-byte header, then its
// payload). One write in flight; reads one message at a time.
class PageSession : public std::enable_shared_from_this<PageSession> {
  public:
    PageSession(beast::ssl_stream<beast::tcp_stream> stream, std::string phone, std::string address,
                size_t maxMessageBytes, PageServer::Impl& owner)
        : socket_(std::move(stream)),
          phone_(std::move(phone)),
          address_(std::move(address)),
          maxMessageBytes_(maxMessageBytes),
          owner_(owner) {}

    const std::string& phone() const { return phone_; }
    const std::string& address() const { return address_; }

    void accept(http::request<http::string_body> request, std::function<void()> opened) {
        // The timer set for the HTTP request would otherwise run on and cut the WebSocket off; the
        // WebSocket's own timeouts, set next, take over.
        beast::get_lowest_layer(socket_).expires_never();
        socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        socket_.set_option(
            websocket::stream_base::decorator([](websocket::response_type& response) {
                // A browser that offered subprotocols drops a connection whose answer names none
                // of them. Only the link's is named, so the token is not sent back.
                response.set(http::field::sec_websocket_protocol, kLinkProtocol);
            }));
        // A longer message fails the read with message_too_big instead of growing the buffer
        // without end.
        socket_.read_message_max(maxMessageBytes_);
        socket_.binary(true);
        socket_.async_accept(request, [self = shared_from_this(),
                                       opened = std::move(opened)](const beast::error_code& error) {
            if (error) {
                self->end("the WebSocket handshake failed: " + error.message());
                return;
            }
            // Called before the first read, so the owner hears of the page before any of its
            // messages.
            opened();
            self->readNext();
        });
    }

    // For the web thread only; other threads come in through the post in upgrade. Header and
    // payload go out as one binary message, which the page can take for one whole frame.
    void send(uint32_t type, const std::string& payload) {
        if (ended_) {
            return;
        }
        // The message being written counts too, as it stays at the front until it is out. With 64
        // in the queue the next one ends the page.
        if (queue_.size() >= kMaxQueuedToPage) {
            end("the page does not read its messages");
            return;
        }
        const auto header = encodeFrameHeader(type, static_cast<uint32_t>(payload.size()));
        std::string message(header.begin(), header.end());
        message += payload;
        queue_.push_back(std::move(message));
        // While a write is under way its handler takes up the rest of the queue; a second
        // async_write started here would break Beast's rule of one at a time.
        if (!writing_) {
            writeNext();
        }
    }

    // Ends the WebSocket without a word to the page: the service stops.
    void close() {
        // Set first: the read and write cut off by the close come back with errors, and end then
        // returns without calling pageClosed. Telling the owner is left to the caller.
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
        // Checked before decoding, which needs the full 16 bytes of header. A text message is
        // refused here too.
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
        // The subtraction cannot wrap, as size is at least the header's by now. A message of 20
        // bytes has to announce a length of 4.
        if (header.length != size - kFrameHeaderSize) {
            fail("a frame whose length is not its message's");
            return;
        }
        // Copied before consume gives the bytes up for the next read.
        std::vector<uint8_t> payload(bytes + kFrameHeaderSize, bytes + size);
        buffer_.consume(size);
        // Handed on before the next read starts, so messages reach the owner in the order they
        // came. After a fail no further read is started.
        owner_.pageMessage(shared_from_this(), header.type, std::move(payload));
        readNext();
    }

    void writeNext() {
        writing_ = true;
        // The buffer points into the front string, which has to stay in place until the handler
        // runs. push_back on a deque does not move it, but clearing the queue when the page ends
        // would pull it away.
        socket_.async_write(net::buffer(queue_.front()),
                            [self = shared_from_this()](const beast::error_code& error, size_t) {
                                self->writing_ = false;
                                if (error) {
                                    self->end(error.message());
                                    return;
                                }
                                self->queue_.pop_front();
                                // A page that failed in the meantime gets nothing more than its
                                // close frame.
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
        // The owner is told first, so the phone's place is free for a new page while the close
        // frame is still on its way; self keeps this one alive until then.
        owner_.pageClosed(this, reason);
        socket_.async_close(websocket::close_reason(websocket::close_code::policy_error),
                            [self = shared_from_this()](const beast::error_code&) {});
    }

    // Closes the socket at once, with no close frame. A read and a write may both fail from one
    // cause; ended_ lets the first reason through and drops the second, so the owner hears once.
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
    const std::string address_;
    const size_t maxMessageBytes_;
    PageServer::Impl& owner_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool ended_ = false;
};

namespace {

// Marks where the page shows the fingerprint. useCertificate fills in the first one found; a page
// without the mark is served as it is.
constexpr std::string_view kFingerprintMark = "{{fingerprint}}";

// Such an address can be listened on but not opened by a phone, so pairingUrl has to find another
// for its link.
bool isWildcard(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Posts work to the web thread and blocks until the result is back; the lambda may take references
// because this frame waits. Never call it from the web thread, so not from within a callback there
// either: the work would wait for the very handler that waits for it.
template <class Work>
auto PageServer::Impl::onWebThread(Work work) -> decltype(work()) {
    if (!thread_.joinable() || stopped_) {
        return work();  // the thread has not started or has ended: nothing else runs
    }
    std::promise<decltype(work())> done;
    auto result = done.get_future();
    net::post(context_, [&] { done.set_value(work()); });
    return result.get();
}

// Runs on the caller's thread before the web thread exists. A failed step returns at once, perhaps
// with sockets already open; PageServer::start then calls stop, which closes them.
Expected<void> PageServer::Impl::setUp() {
    auto opened = TokenStore::open(config_.configFolder / "paired-phones");
    if (!opened) {
        return Unexpected(std::move(opened).error());
    }
    tokens_ = std::move(*opened);
    loadAllowNetwork();
    tls_.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                     ssl::context::no_tlsv1_1);
    if (auto used = useCertificate(certificate_); !used) {
        return used;
    }
    for (const auto& address : config_.listenAddresses) {
        if (auto listening = listenOn(address); !listening) {
            return listening;
        }
    }
    // A service already answering on this socket makes the start fail here. Its error is passed on
    // unchanged, as main compares the text.
    if (!config_.controlSocket.empty()) {
        auto server = ControlServer::start(
            context_, config_.controlSocket,
            [this](const ControlRequest& request) { return control(request); });
        if (!server) {
            return Unexpected(std::move(server).error());
        }
        control_ = std::move(*server);
    }
    // This call comes on the starting thread; later ones come on the web thread.
    callbacks_.phones(tokens_->phones());
    updateNetwork();
    checkSoon();
    // From here on stop may remove the pairing file. A start that failed earlier may have met
    // another service, whose file has to stay.
    serving_ = true;
    thread_ = std::thread([this] {
        // An exception from a handler comes out of run, which may simply be called again, so one
        // failed handler does not end the service. run returns normally when the context is
        // stopped or out of work, and work_ holds off the latter until stop.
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

Expected<void> PageServer::Impl::useCertificate(const Certificate& certificate) {
    beast::error_code failure;
    // The chain goes in before the key, since OpenSSL checks a key against the certificate already
    // there. Connections made earlier keep the certificate they started with.
    tls_.use_certificate_chain(net::buffer(certificate.certificatePem), failure);
    if (!failure) {
        tls_.use_private_key(net::buffer(certificate.privateKeyPem), ssl::context::pem, failure);
    }
    if (failure) {
        return Unexpected("the certificate cannot be used: " + failure.message());
    }
    certificate_ = certificate;
    // The page shows the fingerprint so that the user can compare it with the one printed here.
    indexPage_ = config_.indexPage;
    // Filled into a fresh copy of the page: once replaced, the mark is gone from indexPage_, and a
    // remade certificate would leave the old fingerprint showing.
    if (const size_t at = indexPage_.find(kFingerprintMark); at != std::string::npos) {
        indexPage_.replace(at, kFingerprintMark.size(), certificate_.fingerprint);
    }
    return {};
}

Expected<void> PageServer::Impl::listenOn(const std::string& text) {
    beast::error_code failure;
    const auto address = net::ip::make_address(text, failure);
    if (failure) {
        return Unexpected("not an address to listen on: " + text);
    }
    // Every address on one port, the first one's.
    const uint16_t port = port_ != 0 ? port_ : config_.port;
    const net::ip::tcp::endpoint endpoint(address, port);
    auto acceptor = std::make_shared<net::ip::tcp::acceptor>(context_);
    acceptor->open(endpoint.protocol(), failure);
    if (!failure) {
        // Lets a restarted service bind while connections of the last one still linger in
        // TIME_WAIT.
        acceptor->set_option(net::socket_base::reuse_address(true), failure);
    }
    if (!failure) {
        acceptor->bind(endpoint, failure);
    }
    if (!failure) {
        acceptor->listen(net::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        return Unexpected("cannot listen on " + text + ":" + std::to_string(port) + ": " +
                          failure.message());
    }
    // With a configured port of 0 the system picks one for the first address, say 50123, and it is
    // read back here; the next address then asks for 50123 too.
    port_ = acceptor->local_endpoint().port();
    acceptors_.emplace_back(text, acceptor);
    acceptWeb(acceptor, text);
    return {};
}

void PageServer::Impl::acceptWeb(const std::shared_ptr<net::ip::tcp::acceptor>& acceptor,
                                 const std::string& address) {
    // The handler holds the acceptor, which stopListening may take out of acceptors_ before the
    // aborted accept is reported.
    acceptor->async_accept([this, acceptor, address](const beast::error_code& error,
                                                     net::ip::tcp::socket socket) {
        // Closing the acceptor ends the loop. A connection taken just before that may still arrive
        // without an error, and the is_open check drops it.
        if (error == net::error::operation_aborted || !acceptor->is_open()) {
            return;
        }
        if (!error) {
            auto session = std::make_shared<HttpsSession>(std::move(socket), tls_, address, *this);
            // Ended sessions are swept out whenever a new one comes, which keeps the list from
            // growing over the service's life.
            std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
            sessions_.push_back(session);
            session->start();
        }
        acceptWeb(acceptor, address);
    });
}

// address must not refer into acceptors_, whose entry is erased while the name is still needed
// below; updateNetwork passes a string from its own copy.
void PageServer::Impl::stopListening(const std::string& address) {
    for (auto at = acceptors_.begin(); at != acceptors_.end();) {
        if (at->first == address) {
            beast::error_code ignored;
            at->second->close(ignored);
            at = acceptors_.erase(at);
        } else {
            ++at;
        }
    }
    // What came in through it goes too: the LAN is closed for everyone.
    for (auto at = pages_.begin(); at != pages_.end();) {
        const auto page = at->second.lock();
        if (page && page->address() == address) {
            // Copied, as the erase destroys the key that the log line and the callback still need.
            const std::string phone = at->first;
            at = pages_.erase(at);
            page->close();
            logLine("page disconnected: " + phone + ": the LAN is closed");
            callbacks_.closed(phone);
        } else {
            ++at;
        }
    }
    // These are connections that are no page's yet: in the handshake, within a request or idle
    // between two.
    for (const auto& weak : sessions_) {
        if (const auto session = weak.lock(); session && session->address() == address) {
            session->close();
        }
    }
    logLine("LAN closed at " + address);
}

void PageServer::Impl::serve(std::shared_ptr<HttpsSession> session,
                             http::request<http::string_body> request) {
    if (websocket::is_upgrade(request)) {
        upgrade(session, std::move(request));
        return;
    }
    // With false the connection's end is left to the request's own keep-alive, which respond
    // copies into the answer.
    session->write(respond(request), false);
}

http::response<http::string_body> PageServer::Impl::respond(
    const http::request<http::string_body>& request) {
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.keep_alive(request.keep_alive());
    // Keeps the page and, above all, the pairing answer with its token out of caches.
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    // Scripts, styles and connections may come from this server alone; the browser would block an
    // inline script or style in the page.
    response.set("Content-Security-Policy", "default-src 'self'; connect-src 'self'");
    response.set("Referrer-Policy", "no-referrer");
    // The page's own options ride in the query; the files are chosen by path alone.
    std::string_view target = request.target();
    // Without a query find gives npos and the whole target stays; "/index.html?a=1" becomes
    // "/index.html".
    target = target.substr(0, target.find('?'));
    const auto page = [&](http::status status, const char* type, std::string body) {
        response.result(status);
        response.set(http::field::content_type, type);
        response.body() = std::move(body);
        // Takes the Content-Length from the body, so it has to come after the body is in.
        response.prepare_payload();
        return response;
    };
    if (request.method() == http::verb::get && (target == "/" || target == "/index.html")) {
        return page(http::status::ok, "text/html; charset=utf-8", indexPage_);
    }
    if (request.method() == http::verb::get && target == "/phone.js") {
        return page(http::status::ok, "text/javascript; charset=utf-8", config_.script);
    }
    if (request.method() == http::verb::post && target == "/pair") {
        // The one-time token comes as a bearer token, never in a URL a log could keep.
        std::string_view authorization = request[http::field::authorization];
        // substr(0, 7) of a shorter header gives just what there is, which differs from this, so
        // the later substr(7) runs only on a header long enough for it.
        const std::string_view bearer = "Bearer ";
        const std::string name = phoneNameFromUserAgent(request[http::field::user_agent]);
        const auto now = TokenStore::Clock::now();
        const auto paired = authorization.substr(0, bearer.size()) == bearer
                                ? tokens_->pair(authorization.substr(bearer.size()), now, name)
                                : Unexpected("no pairing token");
        if (!paired) {
            // The reason goes to the log; the browser learns only that it was refused.
            logLine("pairing refused: " + paired.error());
            return page(http::status::forbidden, "application/json",
                        "{\"error\":\"pairing refused\"}");
        }
        logLine("paired " + paired->phone + " (" + name + ")");
        // The token is used up; while pairing stays open the app shows a fresh one at once.
        if (tokens_->phones().size() >= TokenStore::kMaxPhones) {
            // The LAN closes at the next look, once this answer has reached the page.
            endPairing("no room for another phone", false);
        } else if (!pairingToken_.empty()) {
            pairingToken_ = tokens_->issuePairingToken(now);
            pairingExpires_ = std::chrono::floor<std::chrono::seconds>(
                std::chrono::system_clock::now() + TokenStore::kPairingLifetime);
            writePairingFile();
        }
        phonesChanged();
        return page(http::status::ok, "application/json",
                    "{\"phone\":\"" + paired->phone + "\",\"token\":\"" + paired->token + "\"}");
    }
    // Other methods on a known path end here too, a HEAD for the page included.
    return page(http::status::not_found, "text/plain; charset=utf-8", "not found\n");
}

// Logs the full reason but sends only the status and its standard phrase, then ends the
// connection.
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
    // Compared whole, query included, so "/link?a=1" is refused as another path, unlike in
    // respond.
    if (request.target() != "/link") {
        refuse(session, request, http::status::not_found, "a WebSocket for another path");
        return;
    }
    bool speaksLink = false;
    std::optional<std::string> phone;
    // The link's protocol and the token may come in either order. Of several tokens each is tried
    // until one belongs to a phone, and that one counts.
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
    // An entry whose page is already gone does not hold the place; it is written over below.
    if (const auto found = pages_.find(*phone); found != pages_.end() && found->second.lock()) {
        // The connected page keeps its place; the newcomer is told the phone is busy.
        refuse(session, request, http::status::conflict, *phone + " is already connected");
        return;
    }
    auto page = std::make_shared<PageSession>(session->takeStream(), *phone, session->address(),
                                              config_.maxMessageBytes, *this);
    // Entered before the handshake is done, so that a second page for the same phone is refused
    // meanwhile. A handshake that fails takes the entry out again through pageClosed.
    pages_[*phone] = page;
    std::weak_ptr<PageSession> weak = page;
    page->accept(std::move(request), [this, weak, phone = *phone] {
        logLine("page connected: " + phone);
        net::io_context::executor_type executor = context_.get_executor();
        // The sender only posts, so the owner may call it from another thread. It holds the page
        // weakly: a message for a page that has gone is dropped, and a sender kept too long does
        // not keep the page alive.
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
    // Only the page that holds the phone's place is heard; what still comes from one already let
    // go is dropped.
    if (const auto found = pages_.find(page->phone());
        found != pages_.end() && found->second.lock() == page) {
        callbacks_.message(page->phone(), type, std::move(payload));
    }
}

void PageServer::Impl::pageClosed(const PageSession* page, const std::string& reason) {
    const auto found = pages_.find(page->phone());
    // A new page may hold the place by now, or forget may have taken the entry out and told the
    // owner itself. Comparing the pointers keeps an old page from removing the new one or telling
    // of its end twice.
    if (found == pages_.end() || found->second.lock().get() != page) {
        return;
    }
    const std::string phone = found->first;
    pages_.erase(found);
    logLine("page disconnected: " + phone + ": " + reason);
    callbacks_.closed(phone);
}

// The reply carries the whole state as it is after the request, even when the request failed, so
// the app need not ask again.
ControlReply PageServer::Impl::control(const ControlRequest& request) {
    ControlReply reply;
    switch (request.kind) {
        case ControlRequestKind::phones:
            break;
        case ControlRequestKind::forget:
            // Revoked in the store first: if that fails, the phone stays paired and its page
            // connected. Otherwise forget has to drop the page, since a token is checked only when
            // a page connects.
            if (auto revoked = tokens_->revoke(request.phone); !revoked) {
                reply.error = revoked.error();
            } else {
                forget(request.phone);
            }
            break;
        case ControlRequestKind::pair:
            if (auto opened = startPairing(); !opened) {
                reply.error = opened.error();
            }
            break;
        case ControlRequestKind::endPairing:
            endPairing("ended by the app");
            break;
        case ControlRequestKind::allowNetwork:
            if (request.allow != allowNetwork_) {
                const auto file = config_.configFolder / "allow-network";
                // Written before it takes effect, so that a choice that cannot be kept is not in
                // force now and lost at the next start.
                if (auto kept = writePrivateFile(file, request.allow ? "yes\n" : "no\n"); !kept) {
                    reply.error = "cannot keep the choice: " + kept.error();
                    break;
                }
                allowNetwork_ = request.allow;
                logLine(allowNetwork_ ? "paired phones may connect over the LAN"
                                      : "paired phones may not connect over the LAN");
                updateNetwork();
            }
            break;
    }
    reply.state = state();
    return reply;
}

ControlState PageServer::Impl::state() {
    ControlState out;
    out.phones = tokens_->phones();
    for (auto& phone : out.phones) {
        const auto found = pages_.find(phone.phone);
        phone.connected = found != pages_.end() && !found->second.expired();
    }
    // The store is asked as well, because an expired token stays in pairingToken_ until checkSoon
    // next looks.
    out.pairing = !pairingToken_.empty() && tokens_->pairing(TokenStore::Clock::now());
    out.allowNetwork = allowNetwork_;
    return out;
}

// Called while pairing is open, it replaces the token and starts a full lifetime again, without
// logging a second opening.
Expected<std::string> PageServer::Impl::startPairing() {
    if (tokens_->phones().size() >= TokenStore::kMaxPhones) {
        return Unexpected("already " + std::to_string(TokenStore::kMaxPhones) +
                          " phones paired: forget one first");
    }
    const std::string token = tokens_->issuePairingToken(TokenStore::Clock::now());
    if (token.empty()) {
        return Unexpected("no random bytes for a token");
    }
    const bool wasOpen = !pairingToken_.empty();
    pairingToken_ = token;
    // Rounded down to whole seconds, so the time told is never later than the one computed:
    // 10:05:00.7 becomes 10:05:00.
    pairingExpires_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() +
                                                               TokenStore::kPairingLifetime);
    if (!wasOpen) {
        logLine("pairing open");
    }
    // The LAN first, so that the address offered is one served.
    updateNetwork();
    // Needed even where a remade certificate has just written the file: the new LAN address was
    // not listened on at that moment, so the URL could not name it yet.
    writePairingFile();
    return pairingUrl(token);
}

std::string PageServer::Impl::pairingUrl(const std::string& token) const {
    std::string host = config_.listenAddresses.empty() ? "127.0.0.1" : config_.listenAddresses[0];
    if (config_.networkAddresses) {
        // A LAN address while one is served, for the phone; else this computer's own.
        for (const auto& [address, acceptor] : acceptors_) {
            if (!contains(config_.listenAddresses, address)) {
                host = address;
                break;
            }
        }
    } else if (isWildcard(host)) {
        const auto addresses = localNetworkAddresses();
        host = addresses.empty() ? "127.0.0.1" : addresses.front();
    }
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    // The token stands behind the #, a part that browsers do not send with the request but that
    // the page's script can read.
    return "https://" + host + ":" + std::to_string(port_) + "/#token=" + token;
}

void PageServer::Impl::writePairingFile() {
    // The second test lets remakeCertificate call this without asking whether pairing is open.
    if (config_.pairingFile.empty() || pairingToken_.empty()) {
        return;
    }
    if (auto written = writePairingOffer(
            config_.pairingFile,
            {pairingUrl(pairingToken_), certificate_.fingerprint, pairingExpires_});
        !written) {
        // The printed URL still pairs; only the app cannot show it.
        std::cerr << "lumivar-web-phone: cannot write the pairing file: " << written.error()
                  << std::endl;
    }
}

void PageServer::Impl::endPairing(const std::string& why, bool closeNow) {
    // With pairing closed this does nothing, so the app may ask for the end more than once.
    if (pairingToken_.empty()) {
        return;
    }
    pairingToken_.clear();
    // The store's token is ended too, or the link already shown would still pair.
    tokens_->endPairing();
    if (!config_.pairingFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(config_.pairingFile, ignored);
    }
    logLine("pairing ended: " + why);
    if (closeNow) {
        updateNetwork();
    }
}

// The token has to be revoked before this, as phonesChanged hands on the list that the store holds
// now.
void PageServer::Impl::forget(const std::string& phone) {
    logLine("forgot " + phone);
    if (const auto found = pages_.find(phone); found != pages_.end()) {
        const auto page = found->second.lock();
        pages_.erase(found);
        if (page) {
            page->close();
            logLine("page disconnected: " + phone + ": forgotten");
            callbacks_.closed(phone);
        }
    }
    phonesChanged();
}

// The number of phones is part of the LAN rule: with pairing closed, forgetting the last one
// closes the LAN.
void PageServer::Impl::phonesChanged() {
    callbacks_.phones(tokens_->phones());
    updateNetwork();
}

void PageServer::Impl::updateNetwork() {
    if (!config_.networkAddresses || stopped_) {
        return;
    }
    std::vector<std::string> wanted;
    if (servesNetwork(!pairingToken_.empty(), allowNetwork_, tokens_->phones().size())) {
        for (const auto& address : config_.networkAddresses()) {
            if (!contains(config_.listenAddresses, address) && !contains(wanted, address)) {
                wanted.push_back(address);
            }
        }
    }
    // A copy of the names, because stopListening erases from acceptors_ and listenOn adds to it
    // while these loops run.
    std::vector<std::string> served;
    for (const auto& [address, acceptor] : acceptors_) {
        served.push_back(address);
    }
    for (const auto& address : served) {
        if (!contains(config_.listenAddresses, address) && !contains(wanted, address)) {
            stopListening(address);
        }
    }
    // An address that failed is not tried again at each look; once it is no longer wanted it is
    // forgotten here and gets a new try if it comes back.
    std::erase_if(unservable_, [&](const auto& address) { return !contains(wanted, address); });
    const bool added = std::any_of(wanted.begin(), wanted.end(), [&](const auto& address) {
        return !contains(served, address) && !contains(unservable_, address);
    });
    // Done ahead of the listening below, so that the first connection to a new address already
    // meets the certificate that names it. Without a new address to open, none is made.
    if (added && !namesAll(certificateAddresses(certificate_), wanted)) {
        remakeCertificate(wanted);
    }
    for (const auto& address : wanted) {
        if (contains(served, address) || contains(unservable_, address)) {
            continue;
        }
        if (auto listening = listenOn(address); !listening) {
            logLine("LAN not open at " + address + ": " + listening.error());
            unservable_.push_back(address);
        } else {
            logLine("LAN open at " + address);
        }
    }
}

// Starts from the configured names and adds only the addresses wanted now, so a LAN address left
// behind drops out of the new certificate.
void PageServer::Impl::remakeCertificate(const std::vector<std::string>& addresses) {
    std::vector<std::string> names = config_.certificateNames;
    for (const auto& address : addresses) {
        if (!contains(names, address)) {
            names.push_back(address);
        }
    }
    std::string listed;
    for (const auto& address : addresses) {
        listed += (listed.empty() ? "" : ", ") + address;
    }
    auto made = makeAndKeepCertificate(config_.certificateFiles, names);
    if (made) {
        // Turns a failure of useCertificate into made's own, so that both steps share one report.
        // The result is moved out only after useCertificate has copied it.
        made = [&]() -> Expected<Certificate> {
            if (auto used = useCertificate(*made); !used) {
                return Unexpected(std::move(used).error());
            }
            return std::move(*made);
        }();
    }
    if (!made) {
        logLine("cannot make a certificate naming " + listed + ": " + made.error());
        return;
    }
    logLine("certificate remade for " + listed + ": SHA-256 " + certificate_.fingerprint);
    // The file of an open pairing still holds the old fingerprint.
    writePairingFile();
}

// One timer, started again at the end of each look, so looks never overlap. An expired token or a
// changed network is noticed here up to networkCheck late.
void PageServer::Impl::checkSoon() {
    check_.expires_after(config_.networkCheck);
    check_.async_wait([this](const beast::error_code& error) {
        // Cancelling the timer gives an error; stopped_ catches one that had already fired when
        // stop came.
        if (error || stopped_) {
            return;
        }
        if (!pairingToken_.empty() && !tokens_->pairing(TokenStore::Clock::now())) {
            endPairing("the token expired");
        }
        updateNetwork();
        checkSoon();
    });
}

// Leaves allowNetwork_ at its default of true unless the file says no.
void PageServer::Impl::loadAllowNetwork() {
    const auto file = config_.configFolder / "allow-network";
    const auto kept = readPrivateFile(file, 64);
    if (!kept) {
        if (kept.error() != "missing") {
            logLine("ignoring " + file.string() + ": " + kept.error());
        }
        return;
    }
    // Compared with its newline, the very text control writes; a "no" without one is logged and
    // ignored.
    if (*kept == "no\n") {
        allowNetwork_ = false;
    } else if (*kept != "yes\n") {
        logLine("ignoring " + file.string() + ": neither yes nor no");
    }
}

Certificate PageServer::Impl::certificate() {
    return onWebThread([this] { return certificate_; });
}

Expected<std::string> PageServer::Impl::openPairing() {
    return onWebThread([this] { return startPairing(); });
}

std::vector<std::string> PageServer::Impl::servedAddresses() {
    return onWebThread([this] {
        std::vector<std::string> out;
        for (const auto& [address, acceptor] : acceptors_) {
            out.push_back(address);
        }
        return out;
    });
}

void PageServer::Impl::stop() {
    if (stopped_) {
        return;
    }
    const bool running = thread_.joinable();
    // Set before the posting, so that a look still running on the web thread schedules no further
    // one.
    stopped_ = true;
    // The sockets and the timer are used on the web thread, so the closing is posted there.
    net::post(context_, [this] {
        beast::error_code ignored;
        check_.cancel();
        if (control_) {
            control_->stop();
        }
        for (const auto& [address, acceptor] : acceptors_) {
            acceptor->close(ignored);
        }
        for (const auto& [phone, weak] : pages_) {
            if (const auto page = weak.lock()) {
                page->close();
            }
        }
        // No closed callback is made for these pages, and one that ends later finds no entry in
        // pageClosed.
        pages_.clear();
        for (auto& weak : sessions_) {
            if (const auto session = weak.lock()) {
                session->close();
            }
        }
        if (serving_ && !config_.pairingFile.empty()) {
            std::error_code notThere;
            std::filesystem::remove(config_.pairingFile, notThere);
        }
    });
    work_.reset();
    if (running) {
        // Whatever is still under way (a TLS shutdown, a close frame) is abandoned after a
        // moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
        context_.poll();  // a service that never ran: its sockets are closed here
    }
    // Makes run return even with operations pending; their handlers are not run but destroyed with
    // context_.
    context_.stop();
    // Joined before the members go, as destroying a joinable std::thread ends the program.
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Covers an owner that never called stop; after an earlier stop this does nothing.
PageServer::~PageServer() {
    stop();
}

Expected<std::unique_ptr<PageServer>> PageServer::start(PageServerConfig config,
                                                        Callbacks callbacks) {
    auto impl = std::make_shared<Impl>(std::move(config), std::move(callbacks));
    // Stopped by hand here, as there is no PageServer yet whose destructor would do it.
    if (auto setUp = impl->setUp(); !setUp) {
        impl->stop();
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
Certificate PageServer::certificate() const {
    return impl_->certificate();
}
Expected<std::string> PageServer::openPairing() {
    return impl_->openPairing();
}
std::vector<std::string> PageServer::servedAddresses() const {
    return impl_->servedAddresses();
}

}  // namespace lumivar::webphone
