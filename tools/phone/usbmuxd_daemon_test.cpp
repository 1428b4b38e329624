// The USB path end to end: the link's channel, through the real libusbmuxd, against the
// simulator serving as the usbmuxd daemon.
#include "tools/phone/usbmuxd_daemon.h"

#include <gtest/gtest.h>
#include <usbmuxd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"
#include "shared/link/channel/link_channel.h"
#include "shared/link/devices/phone_messages.h"
#include "shared/records/message_type.h"
#include "tools/phone/phone_simulator.h"

namespace lumivar::phone {
namespace {

using namespace std::chrono_literals;

// An upper bound, not a delay: waits return as soon as the expected line is there, so only a
// failing test takes this long.
constexpr auto generous = 20s;

// Keeps every callback as a line: "up ID", "down ID", "data ID TYPE", "handshake".
class RecordingDelegate : public PeerChannelDelegate {
  public:
    // Accepts every type, so that all messages reach channelDidReceiveData() and leave a line.
    bool channelShouldAcceptData(uint32_t) override { return true; }
    void channelDidReceiveData(FramePayload&&, uint32_t type,
                               const std::string& deviceId) override {
        add("data " + deviceId + " " + std::to_string(type));
    }
    void channelDidChangeConnection(bool connected, const std::string& deviceId) override {
        add((connected ? "up " : "down ") + deviceId);
    }
    void channelHandshakesComplete(bool) override { add("handshake"); }

    // Counts lines from the start of the recording, not from the previous call. A line already
    // present returns at once, so waiting for a repeated event needs the total number expected,
    // such as 2 for a second "up".
    bool waitFor(const std::string& line, size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, generous, [&] { return countLocked(line) >= count; });
    }
    // A snapshot without waiting, for checking that something has not happened up to now.
    size_t count(const std::string& line) {
        std::lock_guard lock(mutex_);
        return countLocked(line);
    }

  private:
    // Callbacks come from the channel's threads while the test thread waits, so the list changes
    // only under the mutex, and each new line wakes the waiter to count again.
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    // The caller must hold mutex_. waitFor() evaluates its condition with the lock already taken,
    // and locking a std::mutex again there would be undefined. Lines must match in full.
    size_t countLocked(const std::string& line) const {
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class UsbmuxdDaemonTest : public ::testing::Test {
  private:
    const lumivar::testing::TemporaryFolder directory_{"lumivar-usbmuxd"};
    lumivar::testing::ScopedEnvironment environment_;

  protected:
    void SetUp() override {
        const std::string socketPath = (directory_ / "usbmuxd.sock").string();
        environment_.set("USBMUXD_SOCKET_ADDRESS", "UNIX:" + socketPath);

        SimulatorConfig config;
        config.usbmuxdPath = socketPath;
        config.udids = {"SIMULATED-PHONE-A", "SIMULATED-PHONE-B"};
        config.attachAtStart = false;
        config.maxResolution = {320, 180};
        auto started = PhoneSimulator::start(config);
        ASSERT_TRUE(started.has_value()) << started.error();
        simulator = std::move(started).value();
        ASSERT_NE(simulator, nullptr);
        // libusbmuxd fills process-wide strings on first use without a lock; the channel's
        // I/O thread and libusbmuxd's event thread then race on them (ThreadSanitizer reports
        // it). One call here, before any of those threads exist, fills them first.
        usbmuxd_device_info_t* list = nullptr;
        if (usbmuxd_get_device_list(&list) >= 0) {
            usbmuxd_device_list_free(&list);
        }
    }

    // Before the environment goes back: the simulator's threads are done with it.
    void TearDown() override { simulator.reset(); }

    std::unique_ptr<PhoneSimulator> simulator;
};

TEST_F(UsbmuxdDaemonTest, AttachConnectsThePhoneByUdidDataFlowsAndDetachDisconnects) {
    auto delegate = std::make_shared<RecordingDelegate>();
    LinkChannelConfig config;
    config.useUsbmuxd = true;
    config.delivered = phoneMessageTypes();
    LinkChannel channel(config);
    channel.setDelegate(delegate.get());
    channel.connect(PeerChannel::channelPortNumber);
    ASSERT_TRUE(delegate->waitFor("handshake"));

    ASSERT_EQ(simulator->command("attach SIMULATED-PHONE-A").reply, "ok\n");
    ASSERT_TRUE(delegate->waitFor("up SIMULATED-PHONE-A"));
    // The phone greets every connection with its settings.
    ASSERT_TRUE(delegate->waitFor("data SIMULATED-PHONE-A 101"));

    channel.sendPayload(R"({"isActive": true, "isTransmittingVideo": true})",
                        rawValue(MessageType::state), "SIMULATED-PHONE-A");
    EXPECT_TRUE(delegate->waitFor("data SIMULATED-PHONE-A 102", 3));

    // A second phone comes and goes on its own.
    ASSERT_EQ(simulator->command("attach SIMULATED-PHONE-B").reply, "ok\n");
    ASSERT_TRUE(delegate->waitFor("up SIMULATED-PHONE-B"));
    ASSERT_EQ(simulator->command("detach SIMULATED-PHONE-B").reply, "ok\n");
    ASSERT_TRUE(delegate->waitFor("down SIMULATED-PHONE-B"));
    EXPECT_EQ(delegate->count("down SIMULATED-PHONE-A"), 0u);

    ASSERT_EQ(simulator->command("detach SIMULATED-PHONE-A").reply, "ok\n");
    EXPECT_TRUE(delegate->waitFor("down SIMULATED-PHONE-A"));

    // Plugged in again, it is found again under the same id.
    ASSERT_EQ(simulator->command("attach SIMULATED-PHONE-A").reply, "ok\n");
    EXPECT_TRUE(delegate->waitFor("up SIMULATED-PHONE-A", 2));
}

// libusbmuxd itself, for what the channel does not show: the device list, and the refusals.
TEST_F(UsbmuxdDaemonTest, ListsAttachedPhonesAndRefusesOtherPortsAndDetachedPhones) {
    ASSERT_EQ(simulator->command("attach SIMULATED-PHONE-B").reply, "ok\n");
    usbmuxd_device_info_t* list = nullptr;
    // The call returns the number of devices: one, although two phones are configured, because
    // detached phones are left out of the list.
    ASSERT_EQ(usbmuxd_get_device_list(&list), 1);
    // Copied by value, UDID text included, because the list is freed on the next line while the
    // handle is needed until the end of the test.
    const usbmuxd_device_info_t phone = list[0];
    usbmuxd_device_list_free(&list);
    EXPECT_STREQ(phone.udid, "SIMULATED-PHONE-B");
    EXPECT_EQ(phone.conn_type, CONNECTION_TYPE_USB);

    // The daemon knows this device but not this port, so it answers connectionRefused, which
    // libusbmuxd turns into a negative result.
    const int refused = usbmuxd_connect(phone.handle, 1234);
    EXPECT_LT(refused, 0);
    const int accepted = usbmuxd_connect(phone.handle, PeerChannel::channelPortNumber);
    EXPECT_GE(accepted, 0);
    // The check above records a failure without ending the test, so the socket calls need their
    // own guard against a negative descriptor.
    if (accepted >= 0) {
        // The phone speaks first: a framed settings message.
        char header[16] = {};
        uint32_t received = 0;
        EXPECT_EQ(usbmuxd_recv_timeout(accepted, header, sizeof header, &received, 20000), 0);
        // The return value tells only of success; the byte count shows whether the header came
        // whole.
        EXPECT_EQ(received, sizeof header);
        EXPECT_EQ(static_cast<uint8_t>(header[7]), rawValue(MessageType::settings));
        usbmuxd_disconnect(accepted);
    }

    ASSERT_EQ(simulator->command("detach SIMULATED-PHONE-B").reply, "ok\n");
    // The handle is an id the daemon once gave out, so this takes the refusal for a phone that has
    // gone, not the one for an unknown device.
    EXPECT_LT(usbmuxd_connect(phone.handle, PeerChannel::channelPortNumber), 0);
    // A second detach changes nothing and is reported as an error.
    EXPECT_EQ(simulator->command("detach SIMULATED-PHONE-B").reply,
              "error: SIMULATED-PHONE-B is already detached\n");
}

// What may already sit at the daemon's path: only a socket file nobody answers on is replaced,
// and the daemon removes only the socket file it made itself.
TEST(UsbmuxdDaemonPath, OnlyAStaleSocketIsReplacedAndNothingElseIsTouched) {
    namespace fs = std::filesystem;
    enum class Before { nothing, staleSocket, liveDaemon, file, linkToStaleSocket };
    const struct Case {
        const char* name;
        Before before;
        const char* error;  // empty: the daemon listens
    } cases[] = {
        {"nothing there", Before::nothing, ""},
        {"a socket left by an earlier run", Before::staleSocket, ""},
        {"another daemon answering", Before::liveDaemon, "another daemon answers on "},
        {"a file", Before::file, " exists and is not a socket"},
        {"a link to a stale socket", Before::linkToStaleSocket, " exists and is not a socket"},
    };
    const lumivar::testing::TemporaryFolder folder("lumivar-usbmuxd-path");
    asio::io_context context;
    const auto leaveStaleSocket = [&context](const fs::path& path) {
        asio::local::stream_protocol::acceptor earlier(context);
        earlier.open();
        earlier.bind(path.string());
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / ("usbmuxd-" + std::to_string(++number) + ".sock");
        std::unique_ptr<UsbmuxdDaemon> other;
        switch (c.before) {
            case Before::nothing:
                break;
            case Before::staleSocket:
                leaveStaleSocket(path);
                break;
            case Before::liveDaemon:
                other = std::make_unique<UsbmuxdDaemon>(context, path.string(), 1);
                if (const auto listening = other->listen(); !listening) {
                    FAIL() << listening.error();
                }
                break;
            case Before::file:
                std::ofstream(path) << "keep";
                break;
            case Before::linkToStaleSocket:
                leaveStaleSocket(folder / "target.sock");
                fs::create_symlink(folder / "target.sock", path);
                break;
        }
        const fs::file_type typeBefore = fs::symlink_status(path).type();
        const bool shouldListen = std::string_view(c.error).empty();
        {
            UsbmuxdDaemon daemon(context, path.string(), 1);
            const auto listening = daemon.listen();
            if (shouldListen) {
                EXPECT_TRUE(listening.has_value()) << listening.error();
                EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
            } else {
                ASSERT_FALSE(listening.has_value());
                const std::string& error = listening.error();
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
                EXPECT_NE(error.find(path.string()), std::string::npos) << error;
            }
        }
        if (shouldListen) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));  // its own file goes with it
        } else {
            EXPECT_EQ(fs::symlink_status(path).type(), typeBefore);
        }
    }
}

}  // namespace
}  // namespace lumivar::phone
