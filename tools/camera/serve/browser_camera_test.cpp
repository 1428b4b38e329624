// A real browser meets the camera as a user's does: headless Chromium with its PipeWire camera
// support, through the camera portal (xdg-desktop-portal with the GTK backend, the permission
// already in the store so no dialog comes), on a PipeWire session of the test's own, with the
// phone simulator as the phone and lumivar-camera --serve loading the built plug-in. A local
// meeting page calls getUserMedia and reads the track's frames (tools/camera/testing).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "shared/records/message_type.h"
#include "tools/camera/testing/camera_portal_session.h"
#include "tools/camera/testing/meeting_page.h"
#include "tools/camera/testing/pipewire_consumer.h"
#include "tools/camera/testing/pipewire_session.h"
#include "tools/camera/testing/required_programs.h"
#include "tools/camera/testing/served_camera_rig.h"
#include "tools/phone/testing/message_log.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::waitUntil;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 90s;
constexpr double kPhoneRate = 30.0;

class BrowserCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing::requireBrowserCameraPrograms());
        if (IsSkipped()) {
            return;
        }
        session_ = std::make_unique<testing::PipeWireSession>();
        ASSERT_TRUE(session_->start()) << "the test's PipeWire session did not start";
        portal_ = std::make_unique<testing::CameraPortalSession>(*session_);
        const auto started = portal_->start();
        ASSERT_TRUE(started.has_value()) << started.error();
        ASSERT_NO_FATAL_FAILURE(startPhone());
        ASSERT_NO_FATAL_FAILURE(startService());
    }

    void TearDown() override {
        if (HasFailure() && service_) {
            service_->terminate();
            std::cerr << "lumivar-camera --serve said:\n" << service_->readAll(5s);
        }
    }

    void startPhone() {
        const auto endpoint = testing::startPhoneSimulator(
            LUMIVAR_PHONE_BINARY,
            std::vector<std::string>{"--port", "0", "--max-resolution", "640x480", "--log",
                                     messageLog_.string()},
            phone_, kPatience);
        ASSERT_TRUE(endpoint) << "the simulator did not say where it listens";
        endpoint_ = *endpoint;
    }

    void startService() {
        service_ = std::make_unique<ChildProcess>(
            testing::startCameraService(LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR, folder_,
                                        session_->environment(), endpoint_));
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(waitUntil(
            [&] {
                return testing::findVideoSource(testing::dumpPipeWire(session_->environment()),
                                                "Lumivar")
                    .has_value();
            },
            kPatience, 100ms))
            << "no Lumivar camera on PipeWire";
    }

    // Opens the meeting page in headless Chromium and gives what it measured.
    nlohmann::json openPage() const {
        auto result = testing::measureCameraInChromium(session_->environment(), folder_, {640, 480},
                                                       kPatience);
        if (!result) {
            ADD_FAILURE() << result.error();
            return nlohmann::json::object();
        }
        return *result;
    }

    // Reads the service's output up to a line that is exactly line.
    void waitForServiceLine(const std::string& line) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::string said;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto next = service_->readLine(kPatience);
            if (!next) {
                break;
            }
            if (*next == line) {
                return;
            }
            if (next->find(": used by ") != std::string::npos) {
                said += *next + "\n";
            }
        }
        FAIL() << "the service never said: " << line << "\nbut said:\n" << said;
    }

    // Reads the simulator's output up to a line that is exactly line: "apps ..." lines say what
    // the phone's list of applications using the camera became.
    void waitForPhoneLine(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::string said;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto next = phone_->readLine(kPatience);
            if (!next) {
                break;
            }
            if (*next == line) {
                return;
            }
            if (next->starts_with("apps ")) {
                said += *next + "\n";
            }
        }
        FAIL() << "the phone never said: " << line << "\nbut said:\n" << said;
    }

    const testing::TemporaryFolder temporary_{"lumivar-browser"};
    const fs::path folder_ = temporary_.path();
    const fs::path messageLog_ = folder_ / "phone-messages.jsonl";
    std::unique_ptr<testing::PipeWireSession> session_;
    std::unique_ptr<testing::CameraPortalSession> portal_;
    std::optional<ChildProcess> phone_;
    std::string endpoint_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(BrowserCamera, ChromiumGetsThePhonesMovingPictureAtItsRateThroughThePortal) {
    const nlohmann::json result = openPage();
    std::cout << "the page measured: " << result.dump() << "\n";
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result.value("label", ""), "Lumivar") << result.dump();
    EXPECT_LT(result.value("firstPictureAfter", 1e9), 1000.0) << result.dump();
    const double pictures = result.value("pictures", 0);
    ASSERT_GT(result.value("seconds", 0.0), 2.0) << result.dump();
    const double rate = testing::measuredRate(result);
    EXPECT_GT(rate, kPhoneRate * 0.75) << result.dump();
    EXPECT_LT(rate, kPhoneRate * 1.25) << result.dump();
    // The frame counter moves: nearly every picture differs from the others.
    EXPECT_GE(result.value("distinct", 0), pictures * 0.9) << result.dump();
}

// The service names the applications that use the camera, not itself, and so does the phone,
// which hears them from the service's plug-in: the browser while its page streams, then a
// GStreamer consumer, and none once each has gone. In the simulator's message log the service's
// process names each consumer once, in turn.
TEST_F(BrowserCamera, TheServiceAndThePhoneNameEachApplicationWhileItUsesTheCameraAndNoneAfter) {
    const std::string node = "lumivar.Lumivar";
    const nlohmann::json result = openPage();
    ASSERT_FALSE(result.contains("error")) << result.dump();
    ASSERT_NO_FATAL_FAILURE(waitForServiceLine(node + ": used by chromium"));
    ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps chromium"));
    ASSERT_NO_FATAL_FAILURE(waitForServiceLine(node + ": used by no application"));
    ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps none"));
    {
        testing::PipeWireConsumer gstreamer(session_->environment(), node,
                                            "video/x-raw,format=I420,width=640,height=480", 0, 60);
        ASSERT_TRUE(gstreamer.nextFrame(640 * 480 * 3 / 2, kPatience));
        ASSERT_NO_FATAL_FAILURE(waitForServiceLine(node + ": used by gst-launch-1.0"));
        ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps gst-launch-1.0"));
    }
    ASSERT_NO_FATAL_FAILURE(waitForServiceLine(node + ": used by no application"));
    ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps none"));

    std::vector<std::string> named;
    for (const auto& message :
         phone::testing::loggedMessages(messageLog_, rawValue(MessageType::clientApp))) {
        named.push_back(message.value("payload", nlohmann::json::object()).value("name", "?"));
    }
    const std::vector<std::string> consumers(std::find(named.begin(), named.end(), "chromium"),
                                             named.end());
    EXPECT_EQ(consumers, (std::vector<std::string>{"chromium", "gst-launch-1.0"}))
        << ::testing::PrintToString(named);
}

}  // namespace
}  // namespace lumivar
