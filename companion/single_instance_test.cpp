/*
 * Plays a running app and its later launches inside one process, over a socket in a temporary
 * folder. The fixture's running_ lives on the test's thread and answers peers only while that
 * thread processes events. launchAgain therefore puts the second instance on a worker thread,
 * where it may block, and pumps events here until it is done. reopens_ counts the reopenRequested
 * signals, so a test can tell a launch that was merely taken from one that showed the app.
 */
#include "companion/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <vector>

namespace lumivar {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 10s;

// Runs the main thread's events until done() holds or the deadline passes.
template <class Done>
bool pumpUntil(Done&& done, std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Asks once more, as a condition set by another thread can turn true between the
            // loop's test and this one.
            return done();
        }
        // The 5 is an upper bound in milliseconds, not a sleep: with nothing pending the call
        // returns at once and done() is polled again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// What the worker thread brings back; handedOver stays false when the claim did not find a running
// app.
struct LaterLaunch {
    SingleInstance::Claim claim = SingleInstance::Claim::failed;
    bool handedOver = false;
};

// A later launch, on a thread of its own: it blocks while it waits for the running app, whose
// events the test's thread runs meanwhile.
LaterLaunch launchAgain(const QString& folder, SingleInstance::Request request) {
    // The async policy is needed: a deferred task would not start until get(), and wait_for()
    // would never report it ready. The captures are copies, as they are used on the other thread.
    auto launch = std::async(std::launch::async, [folder, request] {
        // Made and destroyed on the worker, so its socket objects belong to the thread that blocks
        // on them.
        SingleInstance instance(folder);
        LaterLaunch result;
        result.claim = instance.claim();
        if (result.claim == SingleInstance::Claim::otherInstanceRunning) {
            // Half of kTimeout, so a hand-over that fails ends by itself before pumpUntil gives
            // up.
            result.handedOver = instance.handOver(request, 5s);
        }
        return result;
    });
    EXPECT_TRUE(pumpUntil([&launch] { return launch.wait_for(0s) == std::future_status::ready; }));
    return launch.get();
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        QObject::connect(&running_, &SingleInstance::reopenRequested, [this] { ++reopens_; });
    }

    // Declared before running_, which takes its path from here and is destroyed first, before the
    // folder is removed.
    QTemporaryDir folder_;
    SingleInstance running_{folder_.path()};
    int reopens_ = 0;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsOverToTheRunningApp) {
    ASSERT_EQ(running_.claim(), SingleInstance::Claim::claimed);
    const QFileInfo socket(running_.socketPath());
    EXPECT_EQ(socket.fileName(), QStringLiteral("com.Quellbrook.Lumivar"));
    EXPECT_EQ(socket.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions())
        << "only the user may connect";

    const LaterLaunch reopen = launchAgain(folder_.path(), SingleInstance::Request::reopen);
    EXPECT_EQ(reopen.claim, SingleInstance::Claim::otherInstanceRunning);
    EXPECT_TRUE(reopen.handedOver);
    EXPECT_EQ(reopens_, 1);

    const LaterLaunch tray = launchAgain(folder_.path(), SingleInstance::Request::trayLaunch);
    EXPECT_TRUE(tray.handedOver);
    EXPECT_EQ(reopens_, 1) << "a tray start shows nothing";
}

TEST_F(SingleInstanceTest, WhatIsLeftAtTheSocketsPlaceByNoRunningAppIsTakenOver) {
    {
        // An empty plain file under the socket's name: nothing listens there. The inner scope
        // closes it before the claim.
        QFile leftOver(folder_.filePath(QStringLiteral("com.Quellbrook.Lumivar")));
        ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(running_.claim(), SingleInstance::Claim::claimed);

    EXPECT_TRUE(launchAgain(folder_.path(), SingleInstance::Request::reopen).handedOver);
    EXPECT_EQ(reopens_, 1);
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheAppRunsAlone) {
    // Passes an empty folder explicitly, since leaving the argument out would use runtimeFolder().
    // With parentheses the line would declare a function.
    SingleInstance alone{QString()};
    EXPECT_EQ(alone.claim(), SingleInstance::Claim::failed);
    EXPECT_FALSE(alone.handOver(SingleInstance::Request::reopen, 100ms));
}

TEST_F(SingleInstanceTest, SlowAndStrangePeersNeitherBlockNorReachTheApp) {
    // Replaces the default of 5000 ms, set before claim() so that it holds for the first peer too.
    running_.setPeerTimeout(200ms);
    ASSERT_EQ(running_.claim(), SingleInstance::Claim::claimed);
    struct Peer {
        const char* name;
        QByteArray sends;
    };
    // Only "hello\n" completes a line; the other peers leave the app waiting for a newline.
    const Peer peers[] = {
        {"silent", QByteArray()},
        {"half a line", QByteArrayLiteral("reop")},
        {"an unknown request", QByteArrayLiteral("hello\n")},
        {"a line too long", QByteArray(200, 'r')},
    };
    // Keeps the peers connected past the loop, so the real hand-over has to get through beside
    // them.
    std::vector<std::unique_ptr<QLocalSocket>> sockets;
    for (const Peer& peer : peers) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(running_.socketPath());
        ASSERT_TRUE(socket->waitForConnected(5000)) << peer.name;
        socket->write(peer.sends);
        sockets.push_back(std::move(socket));
    }

    // The app still takes a real hand-over while they hang on.
    EXPECT_TRUE(launchAgain(folder_.path(), SingleInstance::Request::reopen).handedOver);

    for (size_t i = 0; i < sockets.size(); ++i) {
        SCOPED_TRACE(peers[i].name);
        QLocalSocket& socket = *sockets[i];
        EXPECT_TRUE(pumpUntil([&socket] {
            return socket.state() == QLocalSocket::UnconnectedState;
        })) << "dropped";
        // Bytes received before the disconnect can still be read after it, so an "ok" sent to such
        // a peer would show here.
        EXPECT_FALSE(socket.readAll().contains("ok"));
    }
    EXPECT_EQ(reopens_, 1);
}

}  // namespace
}  // namespace lumivar
