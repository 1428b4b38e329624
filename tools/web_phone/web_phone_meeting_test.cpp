// The browser phone in a video call, every piece the real one: headless Chromium's page as the
// phone (its fake camera standing in for the phone's), lumivar-web-phone, lumivar-camera --serve
// loading the built plug-in on a PipeWire session of the test's own (it finds the browser phone
// through the session's runtime folder alone, as a user's service does), the camera portal, and a
// second headless Chromium as the meeting page, getting the camera through the portal.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "tools/camera/testing/camera_portal_session.h"
#include "tools/camera/testing/meeting_page.h"
#include "tools/camera/testing/pipewire_consumer.h"
#include "tools/camera/testing/pipewire_session.h"
#include "tools/camera/testing/required_programs.h"
#include "tools/camera/testing/served_camera_rig.h"
#include "tools/web_phone/testing/browser_phone_rig.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumivar::testing::ChildProcess;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 120s;
// What the phone's fake camera is asked for: the rate the meeting should see.
constexpr double kPhoneRate = 30.0;

class WebPhoneMeeting : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(lumivar::testing::requireBrowserCameraPrograms());
        if (IsSkipped()) {
            return;
        }
        session_ = std::make_unique<lumivar::testing::PipeWireSession>();
        ASSERT_TRUE(session_->start()) << "the test's PipeWire session did not start";
        portal_ = std::make_unique<lumivar::testing::CameraPortalSession>(*session_);
        const auto portal = portal_->start();
        ASSERT_TRUE(portal.has_value()) << portal.error();

        // The browser phone in the session's runtime folder, where the service looks for it.
        phone_ = std::make_unique<webphone::testing::BrowserPhoneRig>(folder_ / "phone",
                                                                      session_->runtimeFolder());
        const auto started =
            phone_->start(LUMIVAR_WEB_PHONE_BINARY, LUMIVAR_WEB_PAGE_SOURCE_DIR, kPatience);
        ASSERT_TRUE(started) << started.error();
        phonePage_.emplace(phone_->openPage(nullptr, "fps=30"));
        ASSERT_TRUE(phonePage_->started());
        ASSERT_TRUE(phone_->waitForServiceLine("page connected: phone-1", kPatience))
            << phone_->said();

        // No phone listed: the endpoint file is all the service has.
        service_.emplace(lumivar::testing::startCameraService(
            LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR, folder_, session_->environment(), ""));
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(lumivar::testing::waitUntil(
            [&] {
                return lumivar::testing::findVideoSource(
                           lumivar::testing::dumpPipeWire(session_->environment()), "Lumivar")
                    .has_value();
            },
            kPatience, 100ms))
            << "no Lumivar camera on PipeWire";
    }

    void TearDown() override {
        if (!HasFailure()) {
            return;
        }
        if (service_) {
            service_->terminate();
            std::cerr << "lumivar-camera --serve said:\n" << service_->readAll(5s);
        }
        if (phone_) {
            std::cerr << "lumivar-web-phone said:\n" << phone_->said();
        }
    }

    const lumivar::testing::TemporaryFolder temporary_{"lumivar-web-meeting"};
    const fs::path folder_ = temporary_.path();
    // Made in this order and stopped in the reverse one: the camera service, the phone's page,
    // the phone's service, the portal, then the session that carries them.
    std::unique_ptr<lumivar::testing::PipeWireSession> session_;
    std::unique_ptr<lumivar::testing::CameraPortalSession> portal_;
    std::unique_ptr<webphone::testing::BrowserPhoneRig> phone_;
    std::optional<ChildProcess> phonePage_;
    std::optional<ChildProcess> service_;
};

TEST_F(WebPhoneMeeting, AMeetingPageGetsTheBrowserPhonesMovingPictureAtItsSizeAndRate) {
    const fs::path meeting = folder_ / "meeting";
    fs::create_directories(meeting);
    const auto measured = lumivar::testing::measureCameraInChromium(
        session_->environment(), meeting, {1280, 720}, kPatience);
    ASSERT_TRUE(measured) << measured.error();
    const nlohmann::json& result = *measured;
    std::cout << "the meeting page measured: " << result.dump() << "\n";
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result.value("label", ""), "Lumivar") << result.dump();
    // The page sends 1280x720 unless the computer chose otherwise, and the meeting asked for it.
    EXPECT_EQ(result.value("width", 0), 1280) << result.dump();
    EXPECT_EQ(result.value("height", 0), 720) << result.dump();
    const double pictures = result.value("pictures", 0);
    ASSERT_GT(result.value("seconds", 0.0), 2.0) << result.dump();
    const double rate = lumivar::testing::measuredRate(result);
    EXPECT_GT(rate, kPhoneRate * 0.75) << result.dump();
    EXPECT_LT(rate, kPhoneRate * 1.25) << result.dump();
    // The fake camera's picture moves (its clock and its figure): nearly every picture differs.
    EXPECT_GE(result.value("distinct", 0), pictures * 0.9) << result.dump();
}

}  // namespace
}  // namespace lumivar
