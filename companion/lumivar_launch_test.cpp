// The built lumivar, started as the user would: a second start hands over to the first and
// exits, a stop signal ends the app cleanly, a socket left by a killed app is taken over, and the
// app names itself "Lumivar" to the phone, also when run from the build tree.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "companion/testing/simulated_phone.h"
#include "platform/bundle/testing/plugin_bundle_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/testing/wait_until.h"
#include "shared/records/message_type.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

// Twice the 5 s that main.cpp gives a hand-over, so a second start that gets no answer ends with
// its own exit status 1 before the wait here gives up.
constexpr auto kTimeout = 10s;

// Each test gets its own runtime and configuration directories. Apps started within one test share
// them, which is how a second start finds the first one's socket. The directories are fixture
// members, so they outlive the child processes held in a test's body.
class SecondLaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid() && config_.isValid());
        ASSERT_TRUE(QFile::setPermissions(runtime_.path(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A newer plug-in installed already: the app's check at launch leaves it alone.
        testing::writeBundle(runtime_.path().toStdString() + "/DAL/Lumivar.plugin",
                             {.version = "999"});
    }

    // Stderr is merged into the output that sawLine reads, so a log line is found whichever stream
    // carries it. Nothing here creates the no-usbmuxd and none paths.
    [[nodiscard]] testing::ChildProcess start(const std::vector<std::string>& args,
                                              const std::string& peers = {}) const {
        return testing::ChildProcess(
            LUMIVAR_APP_BINARY, args,
            {"XDG_RUNTIME_DIR=" + runtime_.path().toStdString(),
             "XDG_CONFIG_HOME=" + config_.path().toStdString(), "QT_QPA_PLATFORM=offscreen",
             "LUMIVAR_PEERS=" + peers,
             "USBMUXD_SOCKET_ADDRESS=UNIX:" + runtime_.path().toStdString() + "/no-usbmuxd",
             "LUMIVAR_PLUGIN_PATH=" + runtime_.path().toStdString() + "/DAL",
             "LUMIVAR_SYSTEM_LOG_SOCKET=" + runtime_.path().toStdString() + "/none"},
            /*mergeStderr=*/true);
    }
    [[nodiscard]] bool socketExists() const {
        return QFileInfo::exists(runtime_.filePath(QStringLiteral("com.Quellbrook.Lumivar")));
    }
    // Connects instead of looking for the file: a killed app leaves its socket file behind, so
    // socketExists() stays true while nobody listens.
    [[nodiscard]] bool socketAnswers() const {
        QLocalSocket probe;
        probe.connectToServer(runtime_.filePath(QStringLiteral("com.Quellbrook.Lumivar")));
        return probe.waitForConnected(100);
    }
    // Reads app's output until a line holds text.
    static bool sawLine(testing::ChildProcess& app, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Lines read are used up, matching or not, so a later call cannot find an earlier
            // line. A read that yields nothing only leads to another try until the deadline.
            const std::optional<std::string> line = app.readLine(1s);
            if (line && line->find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir runtime_;
    QTemporaryDir config_;
};

TEST_F(SecondLaunchTest, TheSecondLumivarHandsOverAndExits) {
    testing::ChildProcess first = start({"--tray"});
    ASSERT_TRUE(first.started());
    // The first app must hold the socket before the second starts, or either of them could become
    // the running one.
    ASSERT_TRUE(testing::waitUntil([this] { return socketExists(); }, kTimeout));

    testing::ChildProcess second = start({});
    EXPECT_EQ(second.wait(kTimeout), 0);
    EXPECT_TRUE(sawLine(first, "Lumivar was launched again"));

    // SIGTERM has to arrive as an event that ends the loop, giving status 0; death by the signal
    // itself would show as 128 + 15 = 143.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(kTimeout), 0);
    EXPECT_FALSE(socketExists());
}

TEST_F(SecondLaunchTest, ASocketLeftByAKilledLumivarIsTakenOver) {
    {
        testing::ChildProcess killed = start({"--tray"});
        ASSERT_TRUE(testing::waitUntil([this] { return socketExists(); }, kTimeout));
        killed.signal(SIGKILL);
        // 128 + 9 = 137 shows that the kill ended it, and the wait makes sure it is gone before
        // the next start.
        ASSERT_EQ(killed.wait(kTimeout), 128 + SIGKILL);
    }
    // Without the leftover file the rest would only repeat an ordinary first launch.
    ASSERT_TRUE(socketExists());

    testing::ChildProcess next = start({"--tray"});
    ASSERT_TRUE(testing::waitUntil([this] { return socketAnswers(); }, kTimeout));
    testing::ChildProcess again = start({});
    EXPECT_EQ(again.wait(kTimeout), 0);
    EXPECT_TRUE(sawLine(next, "Lumivar was launched again"));

    next.signal(SIGINT);
    EXPECT_EQ(next.wait(kTimeout), 0);
}

TEST_F(SecondLaunchTest, TheAppIsLumivarToThePhoneWhereverItRuns) {
    // Declared before the app, so the phone is destroyed after it.
    const testing::SimulatedPhone phone(runtime_.path().toStdString(), "Desk Phone");
    testing::ChildProcess app = start({"--tray"}, phone.endpoint());
    ASSERT_TRUE(app.started());
    // Waiting for a first clientApp message also makes the front() below valid.
    ASSERT_TRUE(testing::waitUntil(
        [&phone] { return !phone.received(rawValue(MessageType::clientApp)).empty(); }, kTimeout));
    EXPECT_EQ(phone.received(rawValue(MessageType::clientApp)).front().value("name", ""),
              "Lumivar");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(kTimeout), 0);
}

}  // namespace
}  // namespace lumivar
