#include "companion/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace lumivar {
namespace {

constexpr std::chrono::milliseconds kProbeTimeout{1000};
constexpr std::chrono::milliseconds kClaimLockTimeout{2000};
// A request is one short line; a peer that sends more is not a launch of ours.
constexpr qint64 kMaxRequestBytes = 64;
const QByteArray kReopen = QByteArrayLiteral("reopen");
const QByteArray kTrayLaunch = QByteArrayLiteral("tray");
const QByteArray kTaken = QByteArrayLiteral("ok");

int millisecondsOf(std::chrono::milliseconds duration) {
    return static_cast<int>(duration.count());
}

}  // namespace

QString SingleInstance::runtimeFolder() {
    // Qt takes $XDG_RUNTIME_DIR when the user owns it and only the user may use it, and otherwise
    // makes such a folder of its own under the temporary folder.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(const QString& folder, const QString& name)
    : socketPath_(folder.isEmpty() ? QString() : QDir(folder).filePath(name)),
      claimLock_(socketPath_ + QStringLiteral(".lock")) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    if (socketPath_.isEmpty()) {
        return Claim::failed;
    }
    // Two launches at once must not both take a socket left behind for stale and remove it.
    claimLock_.setStaleLockTime(0);
    if (!claimLock_.tryLock(millisecondsOf(kClaimLockTimeout))) {
        return Claim::failed;
    }
    // Probed before listening: listening replaces whatever socket is there, a live one too.
    Claim claim = Claim::failed;
    auto probe = std::make_unique<QLocalSocket>();
    probe->connectToServer(socketPath_);
    if (probe->waitForConnected(millisecondsOf(kProbeTimeout))) {
        runningInstance_ = std::move(probe);
        claim = Claim::otherInstanceRunning;
    } else {
        // Nobody answered there: nothing, or the socket of a process that is gone.
        QLocalServer::removeServer(socketPath_);
        if (listen()) {
            claim = Claim::claimed;
        }
    }
    claimLock_.unlock();
    return claim;
}

bool SingleInstance::handOver(Request request, std::chrono::milliseconds timeout) {
    if (!runningInstance_) {
        return false;
    }
    QLocalSocket& socket = *runningInstance_;
    socket.write((request == Request::reopen ? kReopen : kTrayLaunch) + '\n');
    if (!socket.waitForBytesWritten(millisecondsOf(timeout))) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(millisecondsOf(timeout))) {
            return false;
        }
    }
    return socket.readLine(kMaxRequestBytes).trimmed() == kTaken;
}

bool SingleInstance::listen() {
    return server_.listen(socketPath_);
}

void SingleInstance::accept() {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        // The server parents each peer; each is deleted once it is done.
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { serve(*peer); });
        QTimer::singleShot(peerTimeout_, peer, [peer] { peer->abort(); });
    }
}

void SingleInstance::serve(QLocalSocket& peer) {
    if (!peer.canReadLine()) {
        if (peer.bytesAvailable() > kMaxRequestBytes) {
            peer.abort();
        }
        return;
    }
    const QByteArray request = peer.readLine(kMaxRequestBytes + 1).trimmed();
    if (request != kReopen && request != kTrayLaunch) {
        peer.abort();
        return;
    }
    // Answered before the request is carried out, so that the launch waiting for it may exit
    // while the window is built.
    peer.write(kTaken + '\n');
    peer.disconnectFromServer();
    if (request == kReopen) {
        emit reopenRequested();
    }
}

}  // namespace lumivar
