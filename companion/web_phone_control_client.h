// WebPhoneControlClient: the app's end of the browser phone service's control channel
// (shared/records/web_phone_control.h) on the Qt event loop. One connection, kept between
// requests and made again when the service closed it; one request at a time, the others queued
// in order; each answered within kReplyTimeout or given up. Nothing here waits: every request's
// outcome comes back through the handler, from the event loop, never from inside send().
//
// A reply is trusted only as parseControlReply reads it: a line that does not parse, one longer
// than the bound, bytes nobody asked for or no answer in time make the service "unusable" (the
// connection is dropped and made anew for the next request), which is not the same as "not
// running" (no socket, or nobody listening on it).
#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shared/records/web_phone_control.h"

namespace lumivar {

// What became of one request.
struct ControlAnswer {
    enum class Failure {
        // No socket, or nobody listening on it.
        notRunning,
        // Something listens but its answer cannot be used: garbage, too long, too late, closed.
        unusable,
    };

    webphone::ControlRequest request;
    // The service's reply, its error set when it refused the request; none when it failed.
    std::optional<webphone::ControlReply> reply;
    Failure failure = Failure::unusable;
    // Without a reply: why, for the user.
    std::string problem;
};

class WebPhoneControlClient : public QObject {
    Q_OBJECT

  public:
    using Handler = std::function<void(const ControlAnswer&)>;
    static constexpr std::chrono::milliseconds kReplyTimeout{2000};

    // Talks to the socket at socketPath (none: every request fails as notRunning) and tells
    // handler of each outcome. Main thread.
    WebPhoneControlClient(std::filesystem::path socketPath, Handler handler,
                          std::chrono::milliseconds replyTimeout = kReplyTimeout,
                          QObject* parent = nullptr);
    ~WebPhoneControlClient() override;

    // Queues request; it is sent once those before it are answered or given up.
    void send(const webphone::ControlRequest& request);
    // Nothing queued and nothing waiting for its reply.
    [[nodiscard]] bool idle() const { return !inFlight_ && queue_.empty(); }
    // How many requests of kind are queued or waiting for their reply.
    [[nodiscard]] size_t pending(webphone::ControlRequestKind kind) const;

    // Writes request on the open connection without waiting for anything, for a window that is
    // going away; nothing happens when no connection is open or a request is being answered.
    void sendWithoutReply(const webphone::ControlRequest& request);

  private:
    void sendNext();
    void write();
    void readReply();
    // The connection of generation broke (error or close) while a request may wait.
    void lost(unsigned generation, QLocalSocket::LocalSocketError error);
    void timedOut();
    // Ends the request in flight with answer and drops the connection when asked to.
    void finish(ControlAnswer answer, bool dropConnection);
    void fail(ControlAnswer::Failure failure, std::string problem, bool dropConnection);
    void dropConnection();

    const std::filesystem::path socketPath_;
    const Handler handler_;
    QLocalSocket socket_;
    QTimer timeout_;
    std::deque<webphone::ControlRequest> queue_;
    std::optional<webphone::ControlRequest> inFlight_;
    QByteArray received_;
    // Told apart so that what a dropped connection reports later is ignored.
    unsigned generation_ = 0;
    // The request in flight was written on a connection that had carried one before: when the
    // service closed that one before this request reached it, the request is sent once more on
    // a new one.
    bool reusedConnection_ = false;
    bool retried_ = false;
};

}  // namespace lumivar
