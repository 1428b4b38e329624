// The browser phone as a user runs it: lumivar-web-phone serves its page, headless Chromium
// opens it from the printed pairing address (its fake camera standing in for the phone's, our
// certificate trusted by its key alone), pairs, and streams; lumivar-camera, finding the phone
// through the runtime folder without configuration, loads the built plug-in and records. ffprobe
// has the last word on what was recorded. Then what the service refuses at its door, asked with
// curl (pinned to the same key): a used or wrong pairing token, a WebSocket without a valid
// token, a second connection on a token already in use. Last, Chromium driven over its DevTools
// pipe, as a computer process on the phone's endpoint sees it: the camera's zoom offered or
// absent and a choice reaching the track, the page hidden and shown again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "shared/video/annex_b.h"
#include "tools/camera/testing/media_probe.h"
#include "tools/phone/testing/frame_client.h"
#include "tools/web_phone/testing/browser_phone_rig.h"
#include "tools/web_phone/testing/headless_browser.h"

namespace lumivar::webphone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumivar::testing::ChildProcess;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 120s;

class WebPhoneBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto started =
            rig_.start(LUMIVAR_WEB_PHONE_BINARY, LUMIVAR_WEB_PAGE_SOURCE_DIR, kPatience);
        ASSERT_TRUE(started) << started.error();
        origin_ = rig_.origin();
        pairingUrl_ = rig_.pairingUrl();
        publicKeyHash_ = rig_.publicKeyHash();
        phonePort_ = rig_.phonePort();
        EXPECT_NE(said_.find("certificate SHA-256 " + rig_.fingerprint()), std::string::npos)
            << said_;
    }

    std::vector<std::string> environment() const { return rig_.environment(); }

    // The camera host recording the first camera to file for seconds: it finds the phone through
    // the runtime folder alone (no phone listed, no usbmuxd, the built plug-in only).
    ChildProcess recordWithCameraHost(const fs::path& file, const std::string& seconds) const {
        return rig_.recordWithCameraHost(LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR, file,
                                         seconds);
    }

    // Reads what the service says until a line holds text.
    bool waitForServiceLine(const std::string& text) {
        return rig_.waitForServiceLine(text, kPatience);
    }

    struct Reply {
        std::string status;  // the HTTP status code curl saw, "000" for none
        std::string body;
    };
    // One request with curl, which trusts the service's certificate by its key only.
    Reply curl(std::vector<std::string> args, std::chrono::seconds maxTime = 10s) const {
        std::vector<std::string> all = {"--silent",       "--insecure",
                                        "--pinnedpubkey", "sha256//" + publicKeyHash_,
                                        "--max-time",     std::to_string(maxTime.count()),
                                        "--write-out",    "\n%{http_code}"};
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess child("curl", all);
        std::string output = child.readAll(kPatience);
        (void)child.wait(kPatience);
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        const size_t split = output.rfind('\n');
        if (split == std::string::npos) {
            return {output, ""};
        }
        return {output.substr(split + 1), output.substr(0, split)};
    }

    // Headless Chromium on the pairing address (with "?form=" and form where one is given).
    ChildProcess openPage(const char* form) const { return rig_.openPage(form); }

    std::vector<std::string> upgradeHeaders(const std::string& protocols) const {
        return {"--http1.1",
                "-H",
                "Connection: Upgrade",
                "-H",
                "Upgrade: websocket",
                "-H",
                "Sec-WebSocket-Version: 13",
                "-H",
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                "-H",
                "Sec-WebSocket-Protocol: " + protocols,
                origin_ + "/link"};
    }

    const lumivar::testing::TemporaryFolder temporary_{"lumivar-web-phone"};
    const fs::path folder_ = temporary_.path();
    testing::BrowserPhoneRig rig_{folder_};
    const fs::path runtime_ = rig_.runtime();
    const fs::path config_ = rig_.config();
    const std::string& said_ = rig_.said();
    std::string origin_;
    std::string pairingUrl_;
    std::string publicKeyHash_;
    uint16_t phonePort_ = 0;
};

// The encoder's two forms: Annex B as Chromium gives it, and the avc form (length-prefixed,
// parameter sets in the decoder configuration) that other browsers give, rewritten by the page.
class WebPhoneBrowserForm : public WebPhoneBrowser,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(WebPhoneBrowserForm, PageInChromiumStreamsH264ThatTheCameraHostRecordsAtTheChosenSize) {
    ChildProcess browser = openPage(GetParam());
    ASSERT_TRUE(browser.started());
    ASSERT_TRUE(waitForServiceLine("page connected: phone-1")) << said_;
    EXPECT_NE(said_.find("paired phone-1"), std::string::npos) << said_;
    const fs::path endpointFile = runtime_ / "lumivar" / "web-phone.endpoint";
    ASSERT_TRUE(fs::exists(endpointFile));

    // The camera host finds the phone through the runtime folder alone: no phone is listed.
    const fs::path file = folder_ / "recording.mp4";
    ChildProcess camera = recordWithCameraHost(file, "4");
    const std::string recorded = camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << recorded << said_;

    ChildProcess probe("ffprobe",
                       {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,width,height", "-of", "csv=p=0", file.string()});
    std::string streams = probe.readAll(kPatience);
    ASSERT_EQ(probe.wait(kPatience), std::optional<int>(0));
    // The page opens the camera at 1280x720 unless the computer chose otherwise.
    EXPECT_EQ(streams, "h264,1280,720\n") << recorded;
    const auto video = lumivar::testing::probeVideo(file);
    ASSERT_TRUE(video);
    EXPECT_GE(video->decodedFrames, 30) << recorded;
    browser.terminate();
}

INSTANTIATE_TEST_SUITE_P(EncoderForms, WebPhoneBrowserForm, ::testing::Values("annexb", "avc"));

// The app chooses another size: the phone model applies it to the page's own formats, the page
// asks its camera for it (applyConstraints) and the encoder follows; what is recorded then has
// the chosen size.
TEST_F(WebPhoneBrowser, ASizeTheComputerChoosesIsWhatThePageSends) {
    ChildProcess browser = openPage(nullptr);
    ASSERT_TRUE(browser.started());
    ASSERT_TRUE(waitForServiceLine("page connected: phone-1")) << said_;

    phone::testing::FrameClient app(phone::testing::connectLoopbackSocket(phonePort_));
    std::shared_ptr<Settings> settings;
    while (!settings || !settings->isCameraAvailable) {
        const auto frame = app.receive();
        ASSERT_TRUE(frame) << said_;
        if (frame->type == rawValue(MessageType::settings)) {
            settings = decodeSettings(std::span<const uint8_t>(frame->payload));
        }
    }
    settings->setActiveResolution({640, 480});
    ASSERT_TRUE(app.send(rawValue(MessageType::settings), encodeJSON(*settings)));
    // The page tells its settings again once its pictures have the new size.
    bool resized = false;
    while (!resized) {
        const auto frame = app.receive();
        ASSERT_TRUE(frame) << said_;
        const auto told = frame->type == rawValue(MessageType::settings)
                              ? decodeSettings(std::span<const uint8_t>(frame->payload))
                              : nullptr;
        resized = told && told->activeResolution() == Camera::Format::Resolution{640, 480};
    }

    const fs::path file = folder_ / "recording.mp4";
    ChildProcess camera = recordWithCameraHost(file, "3");
    const std::string recorded = camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << recorded << said_;
    ChildProcess probe("ffprobe",
                       {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,width,height", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probe.readAll(kPatience), "h264,640,480\n") << recorded;
    EXPECT_EQ(probe.wait(kPatience), std::optional<int>(0));
    browser.terminate();
}

TEST_F(WebPhoneBrowser, NothingPassesTheDoorWithoutAValidTokenAndATokenOpensOneConnection) {
    const Reply page = curl({origin_ + "/"});
    EXPECT_EQ(page.status, "200");
    EXPECT_NE(page.body.find("<code id=\"fingerprint\">"), std::string::npos);
    EXPECT_EQ(page.body.find("{{fingerprint}}"), std::string::npos) << "filled in";

    const std::string pairing = pairingUrl_.substr(pairingUrl_.find("#token=") + 7);
    const auto pair = [&](const std::string& token) {
        return curl({"-X", "POST", "-H", "Authorization: Bearer " + token, origin_ + "/pair"});
    };
    EXPECT_EQ(pair(std::string(43, 'A')).status, "403") << "a wrong one-time token";
    const Reply paired = pair(pairing);
    ASSERT_EQ(paired.status, "200") << paired.body;
    EXPECT_EQ(pair(pairing).status, "403") << "a one-time token pairs once";
    const std::smatch found = [&] {
        std::smatch match;
        std::regex_search(paired.body, match, std::regex("\"token\":\"([A-Za-z0-9_-]{43})\""));
        return match;
    }();
    ASSERT_EQ(found.size(), 2u) << paired.body;
    const std::string token = found[1];

    struct Case {
        const char* name;
        std::string protocols;
        const char* status;
    } const refused[] = {
        {"no token", "lumivar-link", "403"},
        {"a wrong token", "lumivar-link, lumivar-token." + std::string(43, 'B'), "403"},
        {"the one-time token", "lumivar-link, lumivar-token." + pairing, "403"},
        {"garbage for a token", "lumivar-link, lumivar-token.%00../../etc", "403"},
        {"a valid token but not the link", "lumivar-token." + token, "400"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curl(upgradeHeaders(c.protocols)).status, c.status);
    }

    // The token's first connection is taken and held; a second one on it is refused, and the
    // first is not disturbed by it.
    std::vector<std::string> holdArgs = {"--silent",       "--insecure",
                                         "--pinnedpubkey", "sha256//" + publicKeyHash_,
                                         "--max-time",     "20",
                                         "--output",       "/dev/null",
                                         "--write-out",    "%{http_code}\n"};
    const auto upgrade = upgradeHeaders("lumivar-link, lumivar-token." + token);
    holdArgs.insert(holdArgs.end(), upgrade.begin(), upgrade.end());
    ChildProcess holder("curl", holdArgs);
    ASSERT_TRUE(waitForServiceLine("page connected: phone-")) << said_;
    EXPECT_EQ(curl(upgrade).status, "409");
    EXPECT_TRUE(waitForServiceLine("page refused: phone-")) << said_;
    EXPECT_EQ(said_.find("page disconnected"), std::string::npos) << said_;
    holder.terminate();
}

// The page driven over the DevTools pipe, for what opening it is not enough for: the camera's
// permissions, its track read back, the page hidden and shown again.
class WebPhoneBrowserDriven : public WebPhoneBrowser {
  protected:
    // fakeCamera: options of Chromium's fake camera, empty for its defaults (zoom from 100 to
    // 400 in steps of 1, offered to a page allowed to use it; no torch in any case).
    // zoomAllowed: the page may use the camera's zoom (pan-tilt-zoom permission).
    std::unique_ptr<testing::HeadlessBrowser> drivePage(const std::string& fakeCamera,
                                                        bool zoomAllowed) const {
        auto browser = testing::HeadlessBrowser::start(
            {"--use-fake-ui-for-media-stream",
             "--use-fake-device-for-media-stream" + (fakeCamera.empty() ? "" : "=" + fakeCamera),
             "--ignore-certificate-errors-spki-list=" + publicKeyHash_,
             "--user-data-dir=" + (folder_ / "chromium-profile").string()},
            environment());
        if (!browser) {
            ADD_FAILURE() << browser.error();
            return nullptr;
        }
        if (zoomAllowed) {
            const auto allowed =
                (*browser)->call("Browser.setPermission",
                                 {{"origin", origin_},
                                  {"permission", {{"name", "camera"}, {"panTiltZoom", true}}},
                                  {"setting", "granted"}});
            EXPECT_TRUE(allowed) << allowed.error();
        }
        const auto opened = (*browser)->navigate(pairingUrl_);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*browser);
    }

    // What an expression reads in the page; null, and a failure, when it cannot be read.
    static nlohmann::json readPage(testing::HeadlessBrowser& page, const std::string& expression) {
        auto value = page.evaluate(expression);
        if (!value) {
            ADD_FAILURE() << value.error();
            return nullptr;
        }
        return *value;
    }

    // A computer process on the phone's endpoint: the next settings it is told for which done
    // holds, other messages skipped.
    static std::shared_ptr<Settings> settingsUntil(
        phone::testing::FrameClient& computer, const std::function<bool(const Settings&)>& done) {
        for (;;) {
            const auto frame = computer.receiveType(rawValue(MessageType::settings), kPatience);
            if (!frame) {
                return nullptr;
            }
            auto told = decodeSettings(std::span<const uint8_t>(frame->payload));
            if (told && done(*told)) {
                return told;
            }
        }
    }
    // The settings the page offers once its camera is open, as a computer process on the
    // phone's endpoint is told them.
    static std::shared_ptr<Settings> cameraOffered(phone::testing::FrameClient& computer) {
        return settingsUntil(computer, [](const Settings& told) {
            return told.isCameraAvailable && told.activeLens().has_value();
        });
    }
};

// A camera with zoom: its range is offered in every format of its lens, and what the computer
// chooses reaches the track, on the camera's steps, and is told back. Chromium's fake camera has
// no torch, so the torch is absent (a camera that reports one is not to be had here).
TEST_F(WebPhoneBrowserDriven, TheCamerasZoomIsOfferedAndTheComputersChoiceReachesTheTrack) {
    const auto page = drivePage("", true);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitForServiceLine("page connected: phone-1")) << said_;
    phone::testing::FrameClient computer(phone::testing::connectLoopbackSocket(phonePort_));
    const auto offered = cameraOffered(computer);
    ASSERT_TRUE(offered) << said_;
    ASSERT_FALSE(offered->activeLens()->availableFormats.empty());
    for (const auto& format : offered->activeLens()->availableFormats) {
        EXPECT_EQ(format.minZoom, 100.0);
        EXPECT_EQ(format.maxZoom, 400.0);
    }
    EXPECT_EQ(offered->zoomLevel, 100.0);
    EXPECT_FALSE(offered->activeLens()->isFlashAvailable);
    EXPECT_FALSE(offered->isFlashEnabled);

    auto chosen = std::make_shared<Settings>(*offered);
    chosen->zoomLevel = 250.4;
    ASSERT_TRUE(computer.send(rawValue(MessageType::settings), encodeJSON(*chosen)));
    // The phone model echoes the choice; the page then tells what its camera took.
    const auto taken =
        settingsUntil(computer, [](const Settings& told) { return told.zoomLevel == 250.0; });
    ASSERT_TRUE(taken) << said_;
    EXPECT_EQ(readPage(*page, "phone.track.getSettings().zoom"), 250);
    EXPECT_FALSE(taken->isFlashEnabled);
}

struct NoZoomCase {
    const char* name;
    const char* fakeCamera;
    bool zoomAllowed;
};

void PrintTo(const NoZoomCase& tested, std::ostream* out) {
    *out << tested.name;
}

class WebPhoneBrowserNoZoom : public WebPhoneBrowserDriven,
                              public ::testing::WithParamInterface<NoZoomCase> {};

// Where the browser reports no zoom (the camera has none, or the page may not use it), the
// computer is offered none: the range 1 to 1, as a phone's lens without zoom has it, and a zoom
// it asks for changes nothing on the track.
TEST_P(WebPhoneBrowserNoZoom, NoZoomIsOfferedAndNoneIsApplied) {
    const auto page = drivePage(GetParam().fakeCamera, GetParam().zoomAllowed);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitForServiceLine("page connected: phone-1")) << said_;
    phone::testing::FrameClient computer(phone::testing::connectLoopbackSocket(phonePort_));
    const auto offered = cameraOffered(computer);
    ASSERT_TRUE(offered) << said_;
    for (const auto& format : offered->activeLens()->availableFormats) {
        EXPECT_EQ(format.minZoom, 1.0);
        EXPECT_EQ(format.maxZoom, 1.0);
    }
    EXPECT_EQ(offered->zoomLevel, 1.0);
    EXPECT_FALSE(offered->activeLens()->isFlashAvailable);

    auto chosen = std::make_shared<Settings>(*offered);
    chosen->zoomLevel = 3.0;
    chosen->isFlashEnabled = true;
    ASSERT_TRUE(computer.send(rawValue(MessageType::settings), encodeJSON(*chosen)));
    const auto echoed = settingsUntil(computer, [](const Settings&) { return true; });
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->zoomLevel, 1.0);
    EXPECT_FALSE(echoed->isFlashEnabled);
    EXPECT_EQ(readPage(*page,
                       "'zoom' in phone.track.getSettings() || 'torch' in "
                       "phone.track.getSettings()"),
              false);
}

INSTANTIATE_TEST_SUITE_P(Cameras, WebPhoneBrowserNoZoom,
                         ::testing::Values(NoZoomCase{"CameraWithoutZoom", "hardware-support=none",
                                                      true},
                                           NoZoomCase{"ZoomNotAllowed", "", false}),
                         [](const ::testing::TestParamInfo<NoZoomCase>& tested) {
                             return std::string(tested.param.name);
                         });

// The phone's user switches to another app: the page is hidden, stops sending, releases the
// screen and tells the computer its camera is off; shown again, it sends again, a key frame
// first, and keeps the screen on again.
TEST_F(WebPhoneBrowserDriven, AHiddenPageStopsSendingAndShownAgainStartsWithAKeyFrame) {
    const auto page = drivePage("", false);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitForServiceLine("page connected: phone-1")) << said_;
    phone::testing::FrameClient computer(phone::testing::connectLoopbackSocket(phonePort_));
    Device::State wanting;
    wanting.isActive = true;
    wanting.isTransmittingVideo = true;
    ASSERT_TRUE(computer.send(rawValue(MessageType::state), encodeJSON(wanting)));
    ASSERT_TRUE(computer.receiveType(rawValue(MessageType::video), kPatience)) << said_;
    EXPECT_TRUE(page->waitUntil("phone.wakeLock !== null && !phone.wakeLock.released", kPatience))
        << "the screen is kept on while sending";

    ASSERT_TRUE(page->hidePage());
    EXPECT_EQ(readPage(*page, "document.visibilityState"), "hidden");
    ASSERT_TRUE(settingsUntil(computer, [](const Settings& told) { return !told.isCameraEnabled; }))
        << said_;
    EXPECT_TRUE(page->waitUntil("phone.wakeLock === null", kPatience));
    // Nothing comes while hidden: the first message after the camera is back on is the first
    // video since.
    ASSERT_TRUE(page->waitUntil(
        "document.getElementById('status').textContent.startsWith('Paused')", kPatience));
    ASSERT_TRUE(page->showPage());
    int videoWhileHidden = 0;
    for (;;) {
        const auto frame = computer.receive(kPatience);
        ASSERT_TRUE(frame) << said_;
        if (frame->type == rawValue(MessageType::video)) {
            ++videoWhileHidden;
        }
        if (frame->type == rawValue(MessageType::settings)) {
            const auto told = decodeSettings(std::span<const uint8_t>(frame->payload));
            if (told && told->isCameraEnabled) {
                break;
            }
        }
    }
    EXPECT_EQ(videoWhileHidden, 0);
    const auto first = computer.receiveType(rawValue(MessageType::video), kPatience);
    ASSERT_TRUE(first) << said_;
    EXPECT_TRUE(isIdrAccessUnit(std::span<const uint8_t>(first->payload)));
    EXPECT_TRUE(page->waitUntil("phone.wakeLock !== null && !phone.wakeLock.released", kPatience));
}

// What the computer chose that the camera does not hold (the camera turned off, mirroring) stays
// so when the page tells its settings again, here on being hidden and shown.
TEST_F(WebPhoneBrowserDriven, ThePageKeepsTheComputersCameraAndMirroringChoices) {
    const auto page = drivePage("", false);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitForServiceLine("page connected: phone-1")) << said_;
    phone::testing::FrameClient computer(phone::testing::connectLoopbackSocket(phonePort_));
    const auto offered = cameraOffered(computer);
    ASSERT_TRUE(offered) << said_;
    auto chosen = std::make_shared<Settings>(*offered);
    chosen->isCameraEnabled = false;
    chosen->isMirrored = true;
    ASSERT_TRUE(computer.send(rawValue(MessageType::settings), encodeJSON(*chosen)));
    ASSERT_TRUE(settingsUntil(computer, [](const Settings&) { return true; })) << "the echo";
    ASSERT_TRUE(page->waitUntil("phone.mirrored && !phone.cameraEnabled", kPatience));

    ASSERT_TRUE(page->hidePage());
    ASSERT_TRUE(page->waitUntil(
        "document.getElementById('status').textContent.startsWith('Paused')", kPatience));
    ASSERT_TRUE(page->showPage());
    // The page's own two: hidden, then shown.
    for (const char* when : {"hidden", "shown"}) {
        SCOPED_TRACE(when);
        const auto told = settingsUntil(computer, [](const Settings&) { return true; });
        ASSERT_TRUE(told) << said_;
        EXPECT_FALSE(told->isCameraEnabled);
        EXPECT_TRUE(told->isMirrored);
    }
}

}  // namespace
}  // namespace lumivar::webphone
