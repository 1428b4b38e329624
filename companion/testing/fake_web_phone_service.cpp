/*
 * Serves a local socket that reads newline-ended control requests and answers each by a
 * configurable behaviour, and stands in for process launching by recording commands and returning
 * preset outcomes. Data passes from accept to serve, which splits the bytes into lines and parses
 * them, then to answer, which applies a request to the public state and formats the reply. Tests
 * change state and behaviour between requests, and both are read afresh at each use. Nothing is
 * accepted before listen succeeds.
 */
#include "companion/testing/fake_web_phone_service.h"

#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <utility>

namespace lumivar::testing {

namespace {

using webphone::ControlRequestKind;

// Nothing is quoted, so the lists {"a b"} and {"a", "b"} both give "a b".
std::string joined(const QStringList& arguments) {
    return arguments.join(QLatin1Char(' ')).toStdString();
}

}  // namespace

FakeWebPhoneService::FakeWebPhoneService(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)) {
    // Takes effect only when set before listen, which creates the socket with these access rights.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &FakeWebPhoneService::accept);
}

FakeWebPhoneService::~FakeWebPhoneService() {
    close();
}

bool FakeWebPhoneService::listen() {
    std::error_code error;
    const auto folder = socketPath_.parent_path();
    std::filesystem::create_directories(folder, error);
    // Applied to a folder that already existed too, replacing its mode with 0700. Errors here are
    // dropped; a folder that cannot be used shows as listen returning false.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    const QString path = QString::fromStdString(socketPath_.string());
    // A socket file left by a process that crashed would make listen fail with the address in use.
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void FakeWebPhoneService::close() {
    server_.close();
    std::error_code error;
    std::filesystem::remove(socketPath_, error);
    // The connections go with the server's children.
    for (QLocalSocket* peer : server_.findChildren<QLocalSocket*>()) {
        peer->abort();
        peer->deleteLater();
    }
}

size_t FakeWebPhoneService::count(ControlRequestKind kind) const {
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [kind](const webphone::ControlRequest& r) { return r.kind == kind; }));
}

void FakeWebPhoneService::accept() {
    // One newConnection signal can stand for several waiting connections, so the queue is drained
    // until it gives null.
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        if (behaviour == Behaviour::hangUp) {
            peer->disconnectFromServer();
            peer->deleteLater();
            continue;
        }
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { serve(*peer); });
    }
}

void FakeWebPhoneService::serve(QLocalSocket& peer) {
    // What came so far of the request line being read, kept with the connection.
    QByteArray received = peer.property("received").toByteArray() + peer.readAll();
    qsizetype newline = 0;
    // One read can hold several requests or part of one: "a\nb" serves "a\n" and keeps "b" for the
    // next read.
    while ((newline = received.indexOf('\n')) >= 0) {
        const QByteArray line = received.left(newline + 1);
        received.remove(0, newline + 1);
        std::string reply;
        auto request = webphone::parseControlRequest(
            std::string_view(line.constData(), static_cast<size_t>(line.size())));
        // A line that does not parse is answered with the error under every behaviour, even
        // silent, and is not added to requests_.
        if (!request) {
            reply = webphone::formatControlReply({state, request.error()});
        } else {
            requests_.push_back(*request);
            reply = answer(*request);
        }
        if (!reply.empty()) {
            peer.write(reply.data(), static_cast<qint64>(reply.size()));
        }
        // disconnectFromServer sends the written reply before closing; further lines from the same
        // read go unanswered.
        if (behaviour == Behaviour::answerAndClose) {
            peer.disconnectFromServer();
            return;
        }
    }
    // Stored even when empty, since a fragment already served would otherwise be put before the
    // next read.
    peer.setProperty("received", received);
}

std::string FakeWebPhoneService::answer(const webphone::ControlRequest& request) {
    switch (behaviour) {
        case Behaviour::garbage:
            return "HTTP/1.1 400 Bad Request\n";
        case Behaviour::badName: {
            // The phone is added to a copy, so state stays clean for later replies.
            webphone::ControlReply reply{state, {}};
            reply.state.phones.push_back(
                {"phone-9", "evil\x1b[2Jname", std::chrono::system_clock::time_point{}, true});
            return webphone::formatControlReply(reply);
        }
        case Behaviour::endless:
            return std::string(webphone::kMaxControlReplyBytes + 10, ' ');
        case Behaviour::silent:
        // Reached by connections accepted before behaviour became hangUp; they stay open,
        // unanswered.
        case Behaviour::hangUp:
            return {};
        case Behaviour::answer:
        case Behaviour::answerAndClose:
            break;
    }
    webphone::ControlReply reply{state, {}};
    switch (request.kind) {
        case ControlRequestKind::phones:
            break;
        case ControlRequestKind::forget: {
            const auto found = std::find_if(
                state.phones.begin(), state.phones.end(),
                [&](const webphone::PairedPhone& p) { return p.phone == request.phone; });
            // Checked before the lookup's result, so a set refusal wins even for an unknown phone.
            if (!refuseForget.empty()) {
                reply.error = refuseForget;
            } else if (found == state.phones.end()) {
                reply.error = "no such phone";
            } else {
                state.phones.erase(found);
            }
            break;
        }
        case ControlRequestKind::pair:
            if (!refusePair.empty()) {
                reply.error = refusePair;
                break;
            }
            state.pairing = true;
            // Runs before state is copied into the reply, so changes the callback makes to state
            // reach the client.
            if (onPair) {
                onPair();
            }
            break;
        case ControlRequestKind::endPairing:
            state.pairing = false;
            break;
        case ControlRequestKind::allowNetwork:
            state.allowNetwork = request.allow;
            break;
    }
    if (reply.error.empty()) {
        reply.state = state;
    }
    return webphone::formatControlReply(reply);
}

QString RecordingLauncher::findProgram(const QString& name) {
    for (const auto& [known, path] : programs) {
        if (known == name) {
            return path;
        }
    }
    return {};
}

void RecordingLauncher::run(const LaunchCommand& command, QObject* context,
                            std::function<void(Expected<void>)> done) {
    commands.push_back("run " + command.program.toStdString() + " " + joined(command.arguments));
    Expected<void> outcome = Unexpected("no such command here");
    // Only the arguments are compared, not the program, and the last matching entry wins.
    for (const auto& [arguments, failure] : outcomes) {
        if (arguments == command.arguments.join(QLatin1Char(' '))) {
            outcome = failure.empty() ? Expected<void>() : Expected<void>(Unexpected(failure));
        }
    }
    // From the event loop, as a process's end is told.
    QTimer::singleShot(0, context, [done = std::move(done), outcome] { done(outcome); });
}

Expected<void> RecordingLauncher::startDetached(const LaunchCommand& command) {
    commands.push_back("detached " + command.program.toStdString() +
                       (command.arguments.isEmpty() ? "" : " " + joined(command.arguments)));
    if (detached && whenDetached) {
        whenDetached();
    }
    return detached;
}

}  // namespace lumivar::testing
