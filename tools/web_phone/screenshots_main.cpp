// make screenshots: the browser phone's page as a phone shows it, from the built
// lumivar-web-phone on 127.0.0.1 and headless Chromium at a phone's size (390 x 844 CSS pixels,
// three device pixels to one) with its fake camera. Two PNGs: the first screen, while the
// browser asks for the camera (the certificate's fingerprint to compare), and the page paired
// and streaming to a computer process on the service's loopback endpoint that wants video.
//
// Usage: lumivar-web-phone-screenshots --output DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "shared/records/device.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/phone/testing/frame_client.h"
#include "tools/web_phone/testing/browser_phone_rig.h"
#include "tools/web_phone/testing/headless_browser.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumivar::webphone::testing::HeadlessBrowser;

constexpr auto kPatience = 60s;

int fail(const std::string& why) {
    std::cerr << "lumivar-web-phone-screenshots: " << why << '\n';
    return 1;
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

int run(const fs::path& output) {
    const lumivar::testing::TemporaryFolder folder("lumivar-web-phone-screenshots");
    lumivar::webphone::testing::BrowserPhoneRig rig(folder.path());
    if (auto started = rig.start(LUMIVAR_WEB_PHONE_BINARY, LUMIVAR_WEB_PAGE_SOURCE_DIR, kPatience);
        !started) {
        return fail(started.error());
    }

    auto browser = HeadlessBrowser::start(
        {"--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
         "--ignore-certificate-errors-spki-list=" + rig.publicKeyHash(),
         "--user-data-dir=" + (folder / "chromium-profile").string(), "--hide-scrollbars"},
        rig.environment());
    if (!browser) {
        return fail(browser.error());
    }
    HeadlessBrowser& page = **browser;
    const auto phoneScreen = page.call(
        "Emulation.setDeviceMetricsOverride",
        {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 3}, {"mobile", true}}, true);
    if (!phoneScreen) {
        return fail(phoneScreen.error());
    }

    // The first screen: the browser's question about the camera stays open (it never answers
    // here), so the page waits as a user's would, showing the fingerprint.
    const auto asking = page.call(
        "Page.addScriptToEvaluateOnNewDocument",
        {{"source", "navigator.mediaDevices.getUserMedia = () => new Promise(() => {});"}}, true);
    if (!asking) {
        return fail(asking.error());
    }
    if (auto opened = page.navigate(rig.pairingUrl()); !opened) {
        return fail(opened.error());
    }
    if (!page.waitUntil("document.getElementById('status').textContent.startsWith('Allow') && "
                        "!document.getElementById('preview').srcObject",
                        kPatience)) {
        return fail("the page did not ask for the camera");
    }
    auto first = page.screenshot();
    if (!first || !writeFile(output / "web-phone-first-screen.png", *first)) {
        return fail("no screenshot of the first screen");
    }

    // Paired now (the page keeps its token): opened again with its camera, streaming to a
    // computer process that wants video.
    (void)page.call("Page.removeScriptToEvaluateOnNewDocument",
                    {{"identifier", (*asking).value("identifier", "")}}, true);
    if (auto opened = page.navigate(rig.origin() + "/"); !opened) {
        return fail(opened.error());
    }
    lumivar::phone::testing::FrameClient computer(
        lumivar::phone::testing::connectLoopbackSocket(rig.phonePort()));
    lumivar::Device::State wanting;
    wanting.isActive = true;
    wanting.isTransmittingVideo = true;
    if (!computer.send(lumivar::rawValue(lumivar::MessageType::state),
                       lumivar::encodeJSON(wanting))) {
        return fail("the phone's loopback endpoint took no state");
    }
    const std::string streaming =
        "document.getElementById('status').textContent.startsWith('Sending') && "
        "document.getElementById('preview').currentTime > 1";
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        while (computer.receive(10ms)) {
            // The video the computer gets; only the page is pictured.
        }
        shown = page.waitUntil(streaming, 200ms);
    }
    if (!shown) {
        return fail("the page did not stream");
    }
    auto sending = page.screenshot();
    if (!sending || !writeFile(output / "web-phone-streaming.png", *sending)) {
        return fail("no screenshot of the streaming page");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 2 || args[0] != "--output") {
        std::cerr << "usage: lumivar-web-phone-screenshots --output DIR\n";
        return 2;
    }
    try {
        fs::create_directories(args[1]);
        return run(args[1]);
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
}
