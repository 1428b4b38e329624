// SingleInstance: one running app per user. The first `lumivar` listens on a local socket named
// for the bundle identifier in the user's runtime folder; a later one finds it there, hands its
// launch over (show the window, or nothing for a tray start) and exits. A socket left behind by a
// process that died is recovered. The running app never waits on a peer: a hand-over that does
// not arrive in time is dropped.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QLocalSocket;

namespace lumivar {

inline constexpr const char* kBundleIdentifier = "com.Quellbrook.Lumivar";

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Claim {
        // This process is the running app and listens for later launches.
        claimed,
        // Another process is; hand over to it.
        otherInstanceRunning,
        // No runtime folder, or a socket that cannot be made: run alone.
        failed,
    };
    // What a later launch asks of the running app.
    enum class Request { reopen, trayLaunch };

    // The user's runtime folder ($XDG_RUNTIME_DIR, or a folder only the user may enter when that
    // is missing or open to others); empty when there is none.
    [[nodiscard]] static QString runtimeFolder();

    // The socket is folder/name. Nothing happens before claim().
    explicit SingleInstance(const QString& folder = runtimeFolder(),
                            const QString& name = QString::fromLatin1(kBundleIdentifier));
    ~SingleInstance() override;

    [[nodiscard]] Claim claim();
    // After otherInstanceRunning: sends request and waits up to timeout for the running app to
    // take it (this blocks the caller, a process that is about to exit). True when it did.
    [[nodiscard]] bool handOver(Request request, std::chrono::milliseconds timeout);

    [[nodiscard]] const QString& socketPath() const { return socketPath_; }
    // How long the running app waits for a peer's request before it drops the peer.
    void setPeerTimeout(std::chrono::milliseconds timeout) { peerTimeout_ = timeout; }

  signals:
    // A later launch asked to show the app.
    void reopenRequested();

  private:
    [[nodiscard]] bool listen();
    void accept();
    void serve(QLocalSocket& peer);

    QString socketPath_;
    QLockFile claimLock_;
    QLocalServer server_;
    std::unique_ptr<QLocalSocket> runningInstance_;
    std::chrono::milliseconds peerTimeout_{5000};
};

}  // namespace lumivar
