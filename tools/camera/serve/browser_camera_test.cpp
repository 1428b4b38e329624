// A real browser meets the camera as a user's does: headless Chromium with its PipeWire camera
// support, through the camera portal (xdg-desktop-portal with the GTK backend, the permission
// already in the store so no dialog comes), on a PipeWire session of the test's own, with the
// phone simulator as the phone and lumivar-camera --serve loading the built plug-in. A local
// page calls getUserMedia and reads the track's frames; what it measured comes back on the
// browser's console log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/system/effective_user.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "shared/records/message_type.h"
#include "tools/camera/testing/camera_portal_session.h"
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
constexpr const char* kResultTag = "LUMIVAR-RESULT ";

// Reads the camera's frames for three seconds after the first picture that is not black, and
// says when that picture came (milliseconds after getUserMedia was called), how many pictures
// came in those seconds over what time, and how many differed (the simulator's frame counter
// moves in every one).
constexpr const char* kPage = R"(<!doctype html>
<html><body><script>
const say = (result) => console.log("LUMIVAR-RESULT " + JSON.stringify(result));
(async () => {
  try {
    // A session that has just started may not have handed the portal's remote the new camera
    // yet (the browser then finds no device): ask again for a while, and time the answered ask.
    let asked = 0, stream = null, notFound = 0;
    while (stream === null) {
      asked = performance.now();
      try {
        stream = await navigator.mediaDevices.getUserMedia({video: {width: 640, height: 480}});
      } catch (e) {
        if (e.name !== "NotFoundError" || ++notFound >= 40) throw e;
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
    }
    const track = stream.getVideoTracks()[0];
    const reader = new MediaStreamTrackProcessor({track}).readable.getReader();
    let firstPicture = null, last = null, pictures = 0, blackBefore = 0;
    const distinct = new Set();
    for (;;) {
      const {value: frame, done} = await reader.read();
      if (done) break;
      const bytes = new Uint8Array(frame.allocationSize());
      await frame.copyTo(bytes);
      const luma = frame.codedWidth * frame.codedHeight;
      let sum = 0, hash = 0, samples = 0;
      for (let i = 0; i < luma; i += 97, ++samples) {
        sum += bytes[i];
        hash = (hash * 31 + bytes[i]) >>> 0;
      }
      frame.close();
      const now = performance.now();
      if (sum / samples <= 24) {
        if (firstPicture === null) ++blackBefore;
        continue;
      }
      if (firstPicture === null) firstPicture = now;
      if (now - firstPicture > 3000) break;
      last = now;
      ++pictures;
      distinct.add(hash);
    }
    track.stop();
    say({label: track.label, firstPictureAfter: firstPicture - asked, blackBefore, notFound,
         pictures, seconds: (last - firstPicture) / 1000, distinct: distinct.size});
  } catch (e) {
    say({error: e.name + ": " + e.message});
  }
})();
</script></body></html>
)";

class BrowserCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> alsoMissing;
        if (const auto program = testing::CameraPortalSession::missingProgram()) {
            alsoMissing.push_back(*program);
        }
        if (!onPath("chromium")) {
            alsoMissing.push_back("chromium");
        }
        ASSERT_NO_FATAL_FAILURE(testing::requireCameraPrograms(alsoMissing));
        if (IsSkipped()) {
            return;
        }
        if (std::getenv("DISPLAY") == nullptr) {
            if (std::getenv("LUMIVAR_REQUIRE_DISPLAY") != nullptr) {
                FAIL() << "no display for the portal's GTK backend";
            }
            GTEST_SKIP() << "no display for the portal's GTK backend";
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

    static bool onPath(const std::string& program) {
        return ChildProcess("sh", {"-c", "command -v " + program}).wait(kPatience) ==
               std::optional<int>(0);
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

    // Opens the page in headless Chromium and gives what it measured.
    nlohmann::json openPage() const {
        const fs::path page = folder_ / "camera.html";
        std::ofstream(page) << kPage;
        std::vector<std::string> args = {
            "--headless",
            "--enable-features=WebRtcPipeWireCamera",
            // Grants the page's camera request as a user's click would.
            "--use-fake-ui-for-media-stream",
            "--user-data-dir=" + (folder_ / "chromium-profile").string(),
            "--enable-logging=stderr",
            "--v=0",
            "file://" + page.string(),
        };
        if (hasAdministratorRights()) {
            args.insert(args.begin(), "--no-sandbox");  // its sandbox refuses to run as root
        }
        ChildProcess browser("chromium", args, session_->environment(), true);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::string said;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = browser.readLine(kPatience);
            if (!line) {
                break;
            }
            const size_t tag = line->find(kResultTag);
            if (tag == std::string::npos) {
                said += *line + "\n";
                continue;
            }
            // The console line: "LUMIVAR-RESULT {...}", source: file:///... (N)
            const size_t begin = tag + std::string(kResultTag).size();
            const size_t end = line->rfind("\", source:");
            if (end == std::string::npos || end < begin) {
                break;
            }
            return nlohmann::json::parse(line->substr(begin, end - begin), nullptr, false);
        }
        ADD_FAILURE() << "the page said nothing; the browser said:\n" << said;
        return nlohmann::json::object();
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
    const double seconds = result.value("seconds", 0.0);
    ASSERT_GT(seconds, 2.0) << result.dump();
    const double rate = (pictures - 1) / seconds;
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
