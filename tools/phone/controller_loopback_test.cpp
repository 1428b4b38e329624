// The active-device controller on the real link over loopback TCP, with simulated phones run
// in-process: what each phone is told, and what the listeners hear, as phones come and go.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/link/devices/phone_link.h"
#include "shared/link/devices/testing/run_on_delivery_thread.h"
#include "tools/phone/phone_simulator.h"
#include "tools/phone/testing/message_log.h"

namespace lumivar {
namespace {

using testing::runOnDeliveryThread;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a 2-core machine under ThreadSanitizer encodes video slowly.
constexpr auto timeout = 60s;

// Hears the controller on the link's I/O thread; the test thread waits on what it heard.
class Recorder : public DeviceProtocol {
  public:
    void settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                           bool) override {
        add("settings " + deviceId + " " + settings->name);
    }
    void onBufferReceive(CMSampleBufferRef sample, const std::string& deviceId) override {
        std::lock_guard lock(mutex_);
        if (CMSampleBufferGetNumSamples(sample) == 1 &&
            CMSampleBufferGetFormatDescription(sample) != nullptr) {
            ++samples_[deviceId];
        }
        changed_.notify_all();
    }
    void connectionDidChange(bool connected, const std::string& deviceId) override {
        add((connected ? "connected " : "disconnected ") + deviceId);
    }
    void activeAppsDidChange(const std::unordered_set<ActiveApp>& apps,
                             const std::string& deviceId) override {
        std::string names;
        for (const auto& app : apps) {
            names += "[" + app.name + "]";
        }
        add("apps " + deviceId + " " + names);
    }

    [[nodiscard]] bool waitFor(const std::string& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }
    [[nodiscard]] bool waitForSamples(const std::string& deviceId, int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return samples_[deviceId] >= count; });
    }
    int samples(const std::string& deviceId) {
        std::lock_guard lock(mutex_);
        return samples_[deviceId];
    }

  private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::map<std::string, int> samples_;
};

// A simulated phone on loopback TCP with a log of what it received.
class Phone {
  public:
    // alwaysSendVideo: a phone that sends video whenever video is wanted, also while it is not the
    // active one.
    Phone(const fs::path& folder, const std::string& name, bool alwaysSendVideo = false)
        : log_(folder / (name + ".log")) {
        phone::SimulatorConfig config;
        config.tcpPort = 0;
        config.name = name;
        config.alwaysSendVideo = alwaysSendVideo;
        config.logFile = log_.string();
        config.maxResolution = {320, 180};
        auto started = phone::PhoneSimulator::start(config);
        if (!started) {
            throw std::runtime_error("simulator: " + started.error());
        }
        simulator_ = std::move(started).value();
        endpoint_ = "127.0.0.1:" + std::to_string(simulator_->tcpPort());
    }
    const std::string& endpoint() const { return endpoint_; }
    void stop() { simulator_->stop(); }

    // The payloads of one type the phone received, in order.
    std::vector<nlohmann::json> received(uint32_t type) const {
        return phone::testing::loggedPayloads(log_, type);
    }
    // Waits until the phone has received exactly these states (103), in this order.
    [[nodiscard]] bool waitForStates(const std::vector<nlohmann::json>& expected) const {
        return testing::waitUntil([&] { return received(103) == expected; }, timeout, 20ms);
    }

  private:
    fs::path log_;
    std::unique_ptr<phone::PhoneSimulator> simulator_;
    std::string endpoint_;
};

nlohmann::json state(bool active, bool video) {
    return {{"isActive", active}, {"isTransmittingVideo", video}};
}

// A controller of its own on a link channel to the given endpoints (no usbmuxd).
class Host {
  public:
    explicit Host(const std::vector<std::string>& endpoints) {
        LinkChannelConfig config;
        config.useUsbmuxd = false;
        for (const auto& text : endpoints) {
            config.endpoints.push_back(*parsePeerEndpoint(text));
        }
        link = PhoneLink::open(config, nullptr, [] { return ActiveApp{"Loopback Test", ""}; });
        // Handed to the delivery thread behind connect, before anything can have arrived.
        runOnDeliveryThread(*link, [this](MacDeviceController& c) { c.addListener(recorder); });
    }

    void setTransmitting(bool value) {
        runOnDeliveryThread(*link,
                            [value](MacDeviceController& c) { c.setIsTransmittingVideo(value); });
    }
    std::string activeId() {
        return runOnDeliveryThread(*link, [](MacDeviceController& c) {
            return c.active() ? c.active()->id() : std::string("none");
        });
    }
    [[nodiscard]] bool waitForActive(const std::string& id) {
        return waitForActive([&id](const std::string& active) { return active == id; });
    }
    [[nodiscard]] bool waitForActive(const std::function<bool(const std::string&)>& wanted) {
        return testing::waitUntil([&] { return wanted(activeId()); }, timeout, 20ms);
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<PhoneLink> link;
};

class ControllerLoopback : public ::testing::Test {
  protected:
    const testing::TemporaryFolder temporary{"lumivar-loopback"};
    const fs::path folder = temporary.path();
};

TEST_F(ControllerLoopback, PhoneIsToldTheAppAndTheStateAsVideoIsWantedAndVideoArrives) {
    Phone phone(folder, "Alpha");
    Host host({phone.endpoint()});
    const std::string& id = phone.endpoint();

    ASSERT_TRUE(host.waitForActive(id));
    ASSERT_TRUE(host.recorder->waitFor("settings " + id + " Alpha"));
    ASSERT_TRUE(phone.waitForStates({state(true, false)}));
    EXPECT_EQ(phone.received(105),
              (std::vector<nlohmann::json>{{{"name", "Loopback Test"}, {"iconPath", ""}}}));
    EXPECT_EQ(host.recorder->samples(id), 0);

    host.setTransmitting(true);
    ASSERT_TRUE(phone.waitForStates({state(true, false), state(true, true)}));
    ASSERT_TRUE(host.recorder->waitForSamples(id, 3));
    // The phone now counts this process among the applications using its camera.
    ASSERT_TRUE(host.recorder->waitFor("apps " + id + " [Loopback Test]"));

    host.setTransmitting(true);
    host.setTransmitting(false);
    ASSERT_TRUE(phone.waitForStates({state(true, false), state(true, true), state(true, false)}));
    ASSERT_TRUE(host.recorder->waitFor("apps " + id + " "));
}

TEST_F(ControllerLoopback, WhenTheActivePhoneGoesTheOtherOneIsChosen) {
    Phone alpha(folder, "Alpha");
    Phone beta(folder, "Beta");
    Host host({alpha.endpoint(), beta.endpoint()});
    ASSERT_TRUE(host.recorder->waitFor("connected " + alpha.endpoint()));
    ASSERT_TRUE(host.recorder->waitFor("connected " + beta.endpoint()));
    ASSERT_TRUE(host.waitForActive([](const std::string& id) { return id != "none"; }));
    const std::string first = host.activeId();
    const bool alphaFirst = first == alpha.endpoint();
    Phone& gone = alphaFirst ? alpha : beta;
    Phone& left = alphaFirst ? beta : alpha;
    ASSERT_TRUE(gone.waitForStates({state(true, false)}));
    EXPECT_TRUE(left.received(103).empty());

    gone.stop();
    ASSERT_TRUE(host.recorder->waitFor("disconnected " + gone.endpoint()));
    ASSERT_TRUE(host.waitForActive(left.endpoint()));
    ASSERT_TRUE(left.waitForStates({state(true, false)}));
    EXPECT_EQ(left.received(105).size(), 1u);
}

// Two phones, each sending video while video is wanted: the listeners hear only the active one's,
// and the other's is dropped before the decoder. A well-behaved phone that is not active sends
// nothing to drop.
TEST_F(ControllerLoopback, OnlyTheActivePhonesVideoReachesTheListeners) {
    for (const bool alwaysSendVideo : {true, false}) {
        SCOPED_TRACE(alwaysSendVideo ? "phones that always send" : "well-behaved phones");
        Phone alpha(folder, alwaysSendVideo ? "Alpha" : "Alpha2", alwaysSendVideo);
        Phone beta(folder, alwaysSendVideo ? "Beta" : "Beta2", alwaysSendVideo);
        Host host({alpha.endpoint(), beta.endpoint()});
        ASSERT_TRUE(host.recorder->waitFor("connected " + alpha.endpoint()));
        ASSERT_TRUE(host.recorder->waitFor("connected " + beta.endpoint()));
        ASSERT_TRUE(host.waitForActive([](const std::string& id) { return id != "none"; }));
        const std::string active = host.activeId();
        const std::string other = active == alpha.endpoint() ? beta.endpoint() : alpha.endpoint();
        host.setTransmitting(true);
        ASSERT_TRUE(host.recorder->waitForSamples(active, 30));
        const auto dropped = runOnDeliveryThread(
            *host.link, [](MacDeviceController& c) { return c.inactiveVideoDropped(); });
        EXPECT_EQ(host.recorder->samples(other), 0);
        if (alwaysSendVideo) {
            EXPECT_GT(dropped, 0u);
        } else {
            EXPECT_EQ(dropped, 0u);
        }
    }
}

TEST_F(ControllerLoopback, MalformedFrameEndsOnlyItsOwnConnection) {
    Phone phone(folder, "Alpha");
    testing::FakePhone broken;
    Host host({phone.endpoint(), broken.endpoint()});
    ASSERT_TRUE(broken.accept());
    ASSERT_TRUE(host.recorder->waitFor("connected " + broken.endpoint()));
    // A header of protocol version 2.
    const uint8_t header[16] = {0, 0, 0, 2, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 0};
    broken.send(header);
    ASSERT_TRUE(host.recorder->waitFor("disconnected " + broken.endpoint()));

    // The simulated phone's connection carries on.
    host.setTransmitting(true);
    ASSERT_TRUE(host.recorder->waitForSamples(phone.endpoint(), 3));
    EXPECT_TRUE(host.waitForActive(phone.endpoint()));
}

}  // namespace
}  // namespace lumivar
