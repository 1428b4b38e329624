/*
 * Answers control requests, one per line, on a local stream socket. The server accepts
 * connections, turns away those of other users or beyond the limit, and gives the rest a client
 * object that reads a line, calls the handler and queues the reply. A client is kept alive by the
 * shared pointers in its pending reads and writes; the server holds weak ones, to count clients
 * and close them on stop. Nothing here is locked, so the io_context's handlers must not run at the
 * same time.
 */
#include "tools/web_phone/control_server.h"

#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "platform/system/effective_user.h"
#include "platform/system/private_file.h"

namespace lumivar::webphone {

namespace {

namespace net = boost::asio;
using Local = net::local::stream_protocol;

// A client that reads nothing while this many replies wait is not reading: it is closed.
constexpr size_t kMaxQueuedReplyBytes = 4 * kMaxControlReplyBytes;
// Enough for the app's windows and a few scripts; more at once is no client of ours.
constexpr size_t kMaxClients = 16;

void logLine(const std::string& line) {
    std::cout << line << std::endl;
}

class Client : public std::enable_shared_from_this<Client> {
  public:
    Client(Local::socket socket, const ControlServer::Handler& handler)
        : socket_(std::move(socket)), handler_(handler) {}

    void start() { readNext(); }
    // Closing the socket ends the pending read and write with an error. Their handlers see closed_
    // and return, and the client is destroyed when the last of them lets go of it. Calling it
    // again does no harm.
    void close() {
        closed_ = true;
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
    [[nodiscard]] bool open() const { return !closed_; }

  private:
    void readNext() {
        // The read ends with not_found when line_ reaches its limit without a newline, which
        // bounds what a client can make the service store.
        net::async_read_until(
            socket_, net::dynamic_buffer(line_, kMaxControlRequestBytes), '\n',
            [self = shared_from_this()](const boost::system::error_code& error, size_t length) {
                if (self->closed_) {
                    return;
                }
                if (error) {
                    if (error == net::error::not_found) {
                        logLine("control client closed: a request longer than " +
                                std::to_string(kMaxControlRequestBytes) + " bytes");
                    }
                    self->close();
                    return;
                }
                // The read may take in more than one line. With "a\nb" in line_, length is 2:
                // "a\n" is answered and "b" stays as the start of the next line.
                const std::string line = self->line_.substr(0, length);
                self->line_.erase(0, length);
                self->answer(line);
                // The answer may have closed the client over its waiting replies.
                if (!self->closed_) {
                    self->readNext();
                }
            });
    }

    void answer(const std::string& line) {
        ControlReply reply;
        const auto request = parseControlRequest(line);
        if (request) {
            reply = handler_(*request);
        } else {
            // A line that does not parse still gets a full reply: the handler runs on a default
            // request and the parse error is then put in. The handler must therefore accept a
            // default request.
            reply = handler_(ControlRequest{});
            reply.error = request.error();
        }
        std::string text = formatControlReply(reply);
        // The count includes the reply being written at the moment, since its bytes are taken off
        // when the write completes.
        if (queuedBytes_ + text.size() > kMaxQueuedReplyBytes) {
            logLine("control client closed: it reads none of its replies");
            close();
            return;
        }
        queuedBytes_ += text.size();
        queue_.push_back(std::move(text));
        // One entry means that no write was running, so one is started. With more, the running
        // write's handler goes on to the next; two writes at once could mix their bytes on the
        // socket.
        if (queue_.size() == 1) {
            writeNext();
        }
    }

    void writeNext() {
        // The buffer refers to the front string without copying it, so that string stays in the
        // queue until the write completes. Replies added at the back do not move it, as a deque
        // keeps references valid on push_back.
        net::async_write(
            socket_, net::buffer(queue_.front()),
            [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                if (self->closed_) {
                    return;
                }
                if (error) {
                    self->close();
                    return;
                }
                self->queuedBytes_ -= self->queue_.front().size();
                self->queue_.pop_front();
                if (!self->queue_.empty()) {
                    self->writeNext();
                }
            });
    }

    Local::socket socket_;
    const ControlServer::Handler handler_;
    std::string line_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool closed_ = false;
};

class Server final : public ControlServer, public std::enable_shared_from_this<Server> {
  public:
    Server(net::io_context& context, std::filesystem::path path, Handler handler)
        : acceptor_(context), path_(std::move(path)), handler_(std::move(handler)) {}

    Expected<void> listen() {
        boost::system::error_code failure;
        // symlink_status looks at the path itself, so a link whose target is gone counts as
        // present too; bind fails on any name already there.
        if (std::filesystem::exists(std::filesystem::symlink_status(path_))) {
            Local::socket probe(acceptor_.get_executor());
            probe.connect(Local::endpoint(path_.string()), failure);
            if (!failure) {
                return Unexpected(std::string(kAnotherServiceRuns));
            }
            // Left by a service that was killed: nobody answers on it.
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
        acceptor_.open(Local(), failure);
        if (!failure) {
            acceptor_.bind(Local::endpoint(path_.string()), failure);
        }
        if (!failure) {
            // The folder is the user's alone (0700) already; the socket is made so too.
            std::error_code modeFailure;
            // The mode is set after bind, which creates the file, and before listen. Until listen
            // nobody can connect, so no connection gets in under the wider mode.
            std::filesystem::permissions(
                path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                modeFailure);
            if (modeFailure) {
                failure = boost::system::error_code(modeFailure.value(),
                                                    boost::system::system_category());
            }
        }
        if (!failure) {
            acceptor_.listen(net::socket_base::max_listen_connections, failure);
        }
        if (failure) {
            return Unexpected("cannot listen on " + path_.string() + ": " + failure.message());
        }
        // From here on the socket file is this server's, and stop may remove it. When listen fails
        // because another service answers, the file is that service's and must stay.
        bound_ = true;
        accept();
        return {};
    }

    void stop() override {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (const auto& weak : clients_) {
            if (const auto client = weak.lock()) {
                client->close();
            }
        }
        clients_.clear();
        if (bound_) {
            bound_ = false;
            std::error_code notThere;
            std::filesystem::remove(path_, notThere);
        }
    }

  private:
    void accept() {
        acceptor_.async_accept([self = shared_from_this()](const boost::system::error_code& error,
                                                           Local::socket socket) {
            // Closing the acceptor aborts the pending accept, but one that had already completed
            // can still be waiting to run; is_open catches that case. Other errors cost one
            // connection, and accepting goes on.
            if (error == net::error::operation_aborted || !self->acceptor_.is_open()) {
                return;
            }
            if (!error) {
                self->take(std::move(socket));
            }
            self->accept();
        });
    }

    void take(Local::socket socket) {
        // The user comes from the socket's peer, not from anything the client sends. An unknown
        // user is refused like a foreign one.
        const auto user = socketPeerUserId(socket.native_handle());
        if (!user || *user != effectiveUserId()) {
            logLine("control client refused: " +
                    (user ? "user " + std::to_string(*user) + " is not this service's"
                          : std::string("its user is unknown")));
            return;  // closed with the socket
        }
        // A closed client can live on until its last handlers have run, so open is checked besides
        // the pointer. This comes before the count, or ended connections would use up places.
        std::erase_if(clients_, [](const auto& weak) {
            const auto client = weak.lock();
            return !client || !client->open();
        });
        if (clients_.size() >= kMaxClients) {
            logLine("control client refused: " + std::to_string(kMaxClients) +
                    " clients connected already");
            return;
        }
        auto client = std::make_shared<Client>(std::move(socket), handler_);
        // The list does not keep the client alive; the read begun by start does, once the local
        // pointer is gone.
        clients_.push_back(client);
        client->start();
    }

    Local::acceptor acceptor_;
    const std::filesystem::path path_;
    const Handler handler_;
    std::vector<std::weak_ptr<Client>> clients_;
    bool bound_ = false;
};

}  // namespace

Expected<std::shared_ptr<ControlServer>> ControlServer::start(net::io_context& context,
                                                              const std::filesystem::path& path,
                                                              Handler handler) {
    // The server must be held by a shared_ptr before listen runs, because accept calls
    // shared_from_this. That is why listening is a step of its own and not part of the
    // constructor.
    auto server = std::make_shared<Server>(context, path, std::move(handler));
    if (auto listening = server->listen(); !listening) {
        return Unexpected(std::move(listening).error());
    }
    return std::shared_ptr<ControlServer>(std::move(server));
}

}  // namespace lumivar::webphone
