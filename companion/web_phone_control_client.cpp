/*
 * Carries each request to a local socket and turns what happens to it into one call of the
 * handler. A request waits in queue_ until sendNext() moves it to inFlight_, over the open
 * connection or a new one. It ends in readReply(), lost() or timedOut(), which all come to
 * finish(), and finish() starts the next. generation_ numbers the connections, so a report queued
 * by the event loop can be matched to the connection it came from.
 */
#include "companion/web_phone_control_client.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "companion/companion_log.h"
#include "companion/guarded.h"

namespace lumivar {

namespace {

using webphone::ControlRequest;

// Rounds to the nearest tenth and leaves out a zero tenth: 2000 ms gives 20 tenths and "2 s", 1250
// ms gives 13 and "1.3 s".
std::string secondsText(std::chrono::milliseconds duration) {
    const auto tenths = (duration.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text + " s";
}

}  // namespace

WebPhoneControlClient::WebPhoneControlClient(std::filesystem::path socketPath, Handler handler,
                                             std::chrono::milliseconds replyTimeout,
                                             QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), handler_(std::move(handler)) {
    // What the socket holds for us stays within one reply's bound, whatever the peer sends.
    socket_.setReadBufferSize(static_cast<qint64>(webphone::kMaxControlReplyBytes) + 1);
    timeout_.setSingleShot(true);
    timeout_.setInterval(replyTimeout);
    connect(&timeout_, &QTimer::timeout, this,
            [this] { guarded(appLog, "browser phone control", [this] { timedOut(); }); });
    connect(&socket_, &QLocalSocket::connected, this, [this] {
        guarded(appLog, "browser phone control", [this] {
            if (inFlight_) {
                write();
            }
        });
    });
    connect(&socket_, &QLocalSocket::readyRead, this,
            [this] { guarded(appLog, "browser phone control", [this] { readReply(); }); });
    // QLocalSocket reports some failures from inside connectToServer() or abort(): each is
    // handled from the event loop, for the connection it came from.
    const auto report = [this](QLocalSocket::LocalSocketError error) {
        // Read when the socket reports, not when the queued call runs: by then the number may have
        // moved on, which is how lost() knows a stale report.
        const unsigned generation = generation_;
        QMetaObject::invokeMethod(
            this,
            [this, generation, error] {
                guarded(appLog, "browser phone control", [&] { lost(generation, error); });
            },
            Qt::QueuedConnection);
    };
    connect(&socket_, &QLocalSocket::errorOccurred, this, report);
    // One close can be reported both here and as an error. The first report to end or retry the
    // request changes generation_, so the second is ignored.
    connect(&socket_, &QLocalSocket::disconnected, this,
            [report] { report(QLocalSocket::PeerClosedError); });
}

WebPhoneControlClient::~WebPhoneControlClient() {
    // Nothing the socket says while it closes reaches a handler.
    ++generation_;
    socket_.abort();
}

void WebPhoneControlClient::send(const ControlRequest& request) {
    queue_.push_back(request);
    sendNext();
}

size_t WebPhoneControlClient::pending(webphone::ControlRequestKind kind) const {
    const auto queued = std::count_if(queue_.begin(), queue_.end(),
                                      [kind](const ControlRequest& r) { return r.kind == kind; });
    // sendNext() takes the request in flight out of the queue, so it is counted separately.
    return static_cast<size_t>(queued) + (inFlight_ && inFlight_->kind == kind ? 1 : 0);
}

void WebPhoneControlClient::sendWithoutReply(const ControlRequest& request) {
    // Replies carry no mark here of the request they answer, so a second line written now could
    // have its reply taken for that of the request in flight.
    if (inFlight_ || socket_.state() != QLocalSocket::ConnectedState) {
        return;
    }
    const std::string line = webphone::formatControlRequest(request);
    socket_.write(line.data(), static_cast<qint64>(line.size()));
    // Hands the bytes over now, since the event loop may not come round again for a window that is
    // closing.
    socket_.flush();
}

void WebPhoneControlClient::sendNext() {
    if (inFlight_ || queue_.empty()) {
        return;
    }
    inFlight_ = queue_.front();
    queue_.pop_front();
    received_.clear();
    retried_ = false;
    // The time runs from here and covers connecting as well as the one retry, which does not
    // restart it.
    timeout_.start();
    if (socket_.state() == QLocalSocket::ConnectedState) {
        reusedConnection_ = true;
        write();
        return;
    }
    // Abort comes before the new number: what it reports then carries the old generation and
    // cannot fail the request about to be sent.
    socket_.abort();
    ++generation_;
    reusedConnection_ = false;
    if (socketPath_.empty()) {
        const unsigned generation = generation_;
        // Posted rather than called, so the handler never runs inside send(). The generation was
        // taken after the increment, so lost() accepts it.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                guarded(appLog, "browser phone control",
                        [&] { lost(generation, QLocalSocket::ServerNotFoundError); });
            },
            Qt::QueuedConnection);
        return;
    }
    socket_.connectToServer(QString::fromStdString(socketPath_.string()));
}

void WebPhoneControlClient::write() {
    const std::string line = webphone::formatControlRequest(*inFlight_);
    socket_.write(line.data(), static_cast<qint64>(line.size()));
}

void WebPhoneControlClient::readReply() {
    // A reply may arrive in pieces, so they are gathered until the newline comes.
    received_ += socket_.readAll();
    if (!inFlight_) {
        if (!received_.isEmpty()) {
            appLog.error("the browser phone service sent " + std::to_string(received_.size()) +
                         " bytes nobody asked for; the connection is dropped");
            dropConnection();
        }
        return;
    }
    const qsizetype newline = received_.indexOf('\n');
    if (newline < 0) {
        // The bound includes the newline: with this many bytes and none yet, the finished line
        // would be at least one byte over.
        if (static_cast<size_t>(received_.size()) >= webphone::kMaxControlReplyBytes) {
            fail(ControlAnswer::Failure::unusable,
                 "its reply is longer than " + std::to_string(webphone::kMaxControlReplyBytes) +
                     " bytes",
                 true);
        }
        return;
    }
    // The newline must be the last byte: at index 9 it passes with 10 bytes received and fails
    // with 11.
    if (newline + 1 < received_.size()) {
        fail(ControlAnswer::Failure::unusable, "it answered one request with more than one line",
             true);
        return;
    }
    auto reply = webphone::parseControlReply(
        std::string_view(received_.constData(), static_cast<size_t>(received_.size())));
    if (!reply) {
        fail(ControlAnswer::Failure::unusable, "its reply cannot be read: " + reply.error(), true);
        return;
    }
    ControlAnswer answer;
    answer.request = *inFlight_;
    answer.reply = std::move(*reply);
    // The connection stays open, so the next request can go out on it.
    finish(std::move(answer), false);
}

void WebPhoneControlClient::lost(unsigned generation, QLocalSocket::LocalSocketError error) {
    if (generation != generation_ || !inFlight_) {
        // An idle connection the service closed: the next request makes a new one.
        return;
    }
    if (error == QLocalSocket::ServerNotFoundError ||
        error == QLocalSocket::ConnectionRefusedError) {
        fail(ControlAnswer::Failure::notRunning, "it is not running", true);
        return;
    }
    // Any byte received means an answer had begun, so the request is not sent again. A new
    // connection that closes gets no second try either.
    if (error == QLocalSocket::PeerClosedError && reusedConnection_ && !retried_ &&
        received_.isEmpty()) {
        // The service may have closed a connection it had answered on just as the request went.
        retried_ = true;
        socket_.abort();
        ++generation_;
        reusedConnection_ = false;
        socket_.connectToServer(QString::fromStdString(socketPath_.string()));
        return;
    }
    if (error == QLocalSocket::PeerClosedError) {
        fail(ControlAnswer::Failure::unusable, "it closed the connection without answering", true);
        return;
    }
    fail(ControlAnswer::Failure::unusable, socket_.errorString().toStdString(), true);
}

void WebPhoneControlClient::timedOut() {
    if (inFlight_) {
        fail(ControlAnswer::Failure::unusable,
             "it did not answer within " +
                 secondsText(std::chrono::milliseconds(timeout_.intervalAsDuration())),
             true);
    }
}

// Needs a request in flight, which each caller has checked, and copies it before finish() clears
// it.
void WebPhoneControlClient::fail(ControlAnswer::Failure failure, std::string problem, bool drop) {
    ControlAnswer answer;
    answer.request = *inFlight_;
    answer.failure = failure;
    answer.problem = std::move(problem);
    finish(std::move(answer), drop);
}

// The request is cleared before the handler runs, so the handler may call send(), which can start
// the next request at once; the sendNext() at the end then finds it in flight and returns. Members
// are used after the handler returns, so it must not destroy the client.
void WebPhoneControlClient::finish(ControlAnswer answer, bool drop) {
    timeout_.stop();
    inFlight_.reset();
    received_.clear();
    if (drop) {
        dropConnection();
    }
    handler_(answer);
    sendNext();
}

void WebPhoneControlClient::dropConnection() {
    socket_.abort();
    ++generation_;
    received_.clear();
}

}  // namespace lumivar
