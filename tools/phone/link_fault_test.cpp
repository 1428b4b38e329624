// Faults on the whole link, with the active-device controller on top and simulated phones run
// in-process: a phone that breaks its connection in any of several ways ends only that
// connection while the active phone keeps its settings, its place and its video; a phone that
// floods the link while the delivery thread is busy costs a few messages' memory; hundreds of
// plug cycles through usbmuxd leave descriptors and heap where they were; a usbmuxd that goes
// away and comes back has its phones found again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/heap_in_use.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "shared/link/channel/frame_header.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/link/channel/testing/raw_frame_header.h"
#include "shared/link/channel/testing/thread_dispatcher.h"
#include "shared/link/devices/phone_link.h"
#include "shared/link/devices/testing/run_on_delivery_thread.h"
#include "shared/records/record_json.h"
#include "tools/phone/phone_simulator.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumivar::testing::heapInUse;
using lumivar::testing::rawFrameHeader;

// Generous: a 2-core machine under ThreadSanitizer encodes video slowly.
constexpr auto timeout = 60s;

size_t openDescriptors() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Counts what the controller tells its listeners (counters only, so that hundreds of events
// cost no memory that would hide a leak).
class Counter : public DeviceProtocol {
  public:
    void settingsDidChange(std::shared_ptr<Settings>, const std::string&, bool) override {}
    void onBufferReceive(CMSampleBufferRef, const std::string& deviceId) override {
        bump("sample " + deviceId);
    }
    void connectionDidChange(bool connected, const std::string& deviceId) override {
        bump((connected ? "connected " : "disconnected ") + deviceId);
    }

    [[nodiscard]] bool waitFor(const std::string& event, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(event) >= count; });
    }
    int count(const std::string& event) {
        std::lock_guard lock(mutex_);
        return countLocked(event);
    }

  private:
    void bump(const std::string& event) {
        std::lock_guard lock(mutex_);
        ++counts_[event];
        changed_.notify_all();
    }
    int countLocked(const std::string& event) const {
        const auto found = counts_.find(event);
        return found == counts_.end() ? 0 : found->second;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
};

// A controller of its own on a link channel.
class Host {
  public:
    explicit Host(LinkChannelConfig config, std::shared_ptr<Dispatcher> dispatcher = nullptr) {
        link = PhoneLink::open(std::move(config), std::move(dispatcher), [] {
            return ActiveApp{"Fault Test", ""};
        });
        onDeliveryThread([this](MacDeviceController& c) { c.addListener(counter); });
    }

    // Runs work on the delivery thread, where the controller's state may be read.
    void onDeliveryThread(const std::function<void(MacDeviceController&)>& work) {
        testing::runOnDeliveryThread(*link, work);
    }
    void setTransmitting(bool value) {
        onDeliveryThread([value](MacDeviceController& c) { c.setIsTransmittingVideo(value); });
    }
    std::string activeId() {
        std::string id = "none";
        onDeliveryThread([&](MacDeviceController& c) {
            if (c.active()) {
                id = c.active()->id();
            }
        });
        return id;
    }
    // A copy of the stored settings of a device; null when it has none or is not there.
    std::shared_ptr<Settings> settingsOf(const std::string& id) {
        std::shared_ptr<Settings> copy;
        onDeliveryThread([&](MacDeviceController& c) {
            if (const auto device = c.device(id); device && device->settings) {
                copy = std::make_shared<Settings>(*device->settings);
            }
        });
        return copy;
    }
    [[nodiscard]] bool waitUntil(const std::function<bool()>& condition) {
        return testing::waitUntil(condition, timeout);
    }

    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
    std::shared_ptr<PhoneLink> link;
};

std::unique_ptr<phone::PhoneSimulator> startSimulator(phone::SimulatorConfig config) {
    config.maxResolution = {320, 180};
    auto started = phone::PhoneSimulator::start(config);
    if (!started) {
        throw std::runtime_error("simulator: " + started.error());
    }
    return std::move(started).value();
}

TEST(LinkFaults, BrokenPhoneEndsOnlyItsOwnConnectionWhileTheActivePhoneKeepsItsSettings) {
    enum class End { channelCloses, phoneCloses, phoneResets };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        End end;
    };
    std::vector<uint8_t> cutShort = rawFrameHeader(1, 102, 100000);
    cutShort.resize(cutShort.size() + 1000, 0x41);
    const std::vector<uint8_t> halfHeader = {0, 0, 0, 1, 0, 0, 0};
    const std::string text = "GET / HTTP/1.1\r\nHost: phone\r\n\r\n";
    const Case cases[] = {
        {"killed in the middle of a frame", cutShort, End::phoneResets},
        {"killed in the middle of a header", halfHeader, End::phoneResets},
        {"a header that promises more than is sent, then closed", cutShort, End::phoneCloses},
        {"payload length 64 MiB + 1", rawFrameHeader(1, 102, kMaxPayloadSize + 1),
         End::channelCloses},
        {"protocol version 2", rawFrameHeader(2, 101, 0), End::channelCloses},
        {"garbage instead of frames", {text.begin(), text.end()}, End::channelCloses},
    };

    phone::SimulatorConfig config;
    config.tcpPort = 0;
    config.name = "Alpha";
    const auto alpha = startSimulator(config);
    const std::string alphaId = "127.0.0.1:" + std::to_string(alpha->tcpPort());
    // Sends whatever bytes it is given and then ends its side, by closing or with a reset; the
    // channel reconnects to it after each fault.
    testing::FakePhone broken;
    LinkChannelConfig link;
    link.useUsbmuxd = false;
    link.endpoints = {*parsePeerEndpoint(alphaId), *parsePeerEndpoint(broken.endpoint())};
    Host host(link);
    host.setTransmitting(true);

    // Alpha is made the active phone, and its settings have arrived.
    ASSERT_TRUE(host.waitUntil([&] {
        const auto settings = host.settingsOf(alphaId);
        return settings && settings->name == "Alpha";
    }));
    host.onDeliveryThread([&](MacDeviceController& c) { c.selectDevice(alphaId); });
    ASSERT_EQ(host.activeId(), alphaId);
    const auto alphaSettings = host.settingsOf(alphaId);

    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // The channel comes back to the broken phone after each fault.
        ASSERT_TRUE(broken.accept(timeout));
        ASSERT_TRUE(host.counter->waitFor("connected " + broken.endpoint(), round));

        const int samplesBefore = host.counter->count("sample " + alphaId);
        broken.send(c.bytes);
        switch (c.end) {
            case End::channelCloses:
                EXPECT_TRUE(broken.waitClosedByChannel(timeout));
                break;
            case End::phoneCloses:
                broken.closeConnection();
                break;
            case End::phoneResets:
                broken.resetConnection();
                break;
        }
        ASSERT_TRUE(host.counter->waitFor("disconnected " + broken.endpoint(), round));

        EXPECT_EQ(host.activeId(), alphaId);
        const auto settings = host.settingsOf(alphaId);
        ASSERT_NE(settings, nullptr);
        EXPECT_TRUE(*settings == *alphaSettings);
        EXPECT_EQ(settings->name, "Alpha");
        EXPECT_TRUE(host.counter->waitFor("sample " + alphaId, samplesBefore + 3));
        EXPECT_EQ(host.counter->count("disconnected " + alphaId), 0);
    }
}

// The controller's thread is busy (as the app's UI thread may be) while a phone sends thousands
// of settings messages among 16 MiB frames of a type nobody reads: the memory in use stays where
// it was, and once the thread is free the phone's settings are the last it sent.
TEST(LinkFaults, ASettingsFloodWhileTheControllerIsBusyEndsInTheNewestSettingsAndNoMoreMemory) {
    constexpr int kSettings = 20000;
    constexpr int kUnknownFrames = 8;
    auto dispatcher = std::make_shared<testing::ThreadDispatcher>();
    testing::FakePhone phone;
    const std::string id = phone.endpoint();
    LinkChannelConfig link;
    link.useUsbmuxd = false;
    link.endpoints = {*parsePeerEndpoint(id)};
    Host host(link, dispatcher);
    ASSERT_TRUE(phone.accept(timeout));
    ASSERT_TRUE(host.counter->waitFor("connected " + id));

    dispatcher->hold();
    const size_t heapBefore = heapInUse();
    Settings settings;
    for (int i = 0; i < kSettings; ++i) {
        if (i % (kSettings / kUnknownFrames) == 0) {
            ASSERT_TRUE(phone.sendFrame(7, std::string(16 * 1024 * 1024, 'u')));
        }
        settings.name = "Flood " + std::to_string(i);
        ASSERT_TRUE(phone.sendFrame(101, encodeJSON(settings)));
    }
    // Four tiny video frames, one more than waits: once one is dropped, everything was read.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(phone.sendFrame(102, std::string("\0\0\0\1", 4)));
    }
    ASSERT_TRUE(host.waitUntil([&] { return host.link->videoFramesDropped() == 1; }));
    const size_t heapHeld = heapInUse();
    const size_t grown = heapHeld > heapBefore ? heapHeld - heapBefore : 0;
    std::printf("%d settings and %d frames of 16 MiB to a busy controller: %zu KiB more heap\n",
                kSettings, kUnknownFrames, grown / 1024);
    EXPECT_LT(grown, 1024u * 1024u);

    dispatcher->release();
    ASSERT_TRUE(host.waitUntil([&] {
        const auto stored = host.settingsOf(id);
        return stored && stored->name == "Flood " + std::to_string(kSettings - 1);
    }));
}

// With the simulator as the usbmuxd daemon on a socket of the test's own.
class UsbmuxdFaults : public ::testing::Test {
  protected:
    std::unique_ptr<phone::PhoneSimulator> startDaemon(std::vector<std::string> udids,
                                                       bool attachAtStart) {
        phone::SimulatorConfig config;
        config.usbmuxdPath = socketPath;
        config.udids = std::move(udids);
        config.attachAtStart = attachAtStart;
        return startSimulator(config);
    }
    static LinkChannelConfig usbOnly() {
        LinkChannelConfig config;
        config.useUsbmuxd = true;
        return config;
    }

    const testing::TemporaryFolder folder{"lumivar-faults"};
    const std::string socketPath = (folder / "usbmuxd.sock").string();
    // Outlives the test body, whose links and daemons read it on their threads.
    const testing::ScopedEnvironment environment{{"USBMUXD_SOCKET_ADDRESS", "UNIX:" + socketPath}};
};

TEST_F(UsbmuxdFaults, FiveHundredPlugCyclesLeaveDescriptorsAndHeapWhereTheyWere) {
    const std::string cycling = "CYCLING-PHONE";
    const std::string staying = "STAYING-PHONE";
    const auto daemon = startDaemon({cycling, staying}, false);
    Host host(usbOnly());
    ASSERT_EQ(daemon->command("attach " + staying).reply, "ok\n");
    ASSERT_TRUE(host.counter->waitFor("connected " + staying));
    ASSERT_TRUE(host.waitUntil([&] { return host.activeId() == staying; }));
    ASSERT_TRUE(host.waitUntil([&] {
        const auto settings = host.settingsOf(staying);
        return settings && settings->name != "iOS";
    }));

    int cycles = 0;
    auto plugCycle = [&] {
        ++cycles;
        ASSERT_EQ(daemon->command("attach " + cycling).reply, "ok\n");
        ASSERT_TRUE(host.counter->waitFor("connected " + cycling, cycles));
        ASSERT_EQ(daemon->command("detach " + cycling).reply, "ok\n");
        ASSERT_TRUE(host.counter->waitFor("disconnected " + cycling, cycles));
    };
    // Warm up: first-use allocations (log handles, libusbmuxd's strings, maps) are made here.
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(plugCycle());
    }
    const size_t descriptorsBefore = openDescriptors();
    const size_t heapBefore = heapInUse();

    constexpr int kCycles = 500;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_NO_FATAL_FAILURE(plugCycle());
        if (i == kCycles / 2) {
            // The staying phone's settings change on the way; the last ones must be kept.
            ASSERT_EQ(daemon->command("camera off " + staying).reply.substr(0, 2), "ok");
        }
    }
    ASSERT_TRUE(host.waitUntil([&] {
        const auto settings = host.settingsOf(staying);
        return settings && !settings->isCameraEnabled;
    }));

    // Closing is asynchronous on both sides; wait for the counts to come back.
    EXPECT_TRUE(host.waitUntil([&] { return openDescriptors() <= descriptorsBefore; }))
        << openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
    // A leak of even a few hundred bytes per cycle would pass this bound many times over.
    constexpr size_t kTolerance = 64 * 1024;
    EXPECT_TRUE(host.waitUntil([&] { return heapInUse() <= heapBefore + kTolerance; }))
        << heapInUse() << " bytes in use, " << heapBefore << " before";

    // The figures, for the record.
    std::printf("%d plug cycles: descriptors %zu -> %zu, heap in use %zu -> %zu bytes\n", kCycles,
                descriptorsBefore, openDescriptors(), heapBefore, heapInUse());
    EXPECT_EQ(host.activeId(), staying);
    EXPECT_EQ(host.counter->count("disconnected " + staying), 0);
    const auto settings = host.settingsOf(staying);
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->isCameraEnabled);
}

TEST_F(UsbmuxdFaults, PhonesAreFoundAgainWhenUsbmuxdComesBack) {
    const std::vector<std::string> phones = {"PHONE-ONE", "PHONE-TWO"};
    auto daemon = startDaemon(phones, true);
    Host host(usbOnly());
    for (const auto& id : phones) {
        ASSERT_TRUE(host.counter->waitFor("connected " + id));
    }

    // The daemon stops: every USB phone goes. A new one on the same socket finds them again.
    daemon.reset();
    for (const auto& id : phones) {
        ASSERT_TRUE(host.counter->waitFor("disconnected " + id));
    }
    EXPECT_TRUE(host.waitUntil([&] { return host.activeId() == "none"; }));
    daemon = startDaemon(phones, true);
    for (const auto& id : phones) {
        ASSERT_TRUE(host.counter->waitFor("connected " + id, 2));
        EXPECT_TRUE(host.waitUntil([&] {
            const auto settings = host.settingsOf(id);
            return settings && settings->name != "iOS";
        }));
    }
    EXPECT_TRUE(host.waitUntil([&] { return host.activeId() != "none"; }));

    // And video flows from the phone now active.
    host.setTransmitting(true);
    EXPECT_TRUE(host.counter->waitFor("sample " + host.activeId(), 3));
}

}  // namespace
}  // namespace lumivar
