// Tests: the browser phone as a user runs it, for tests that hold computer-side pieces against
// it: lumivar-web-phone on 127.0.0.1 with its configuration and runtime folders in a folder of
// the test's own, and headless Chromium opening the printed pairing address with its fake camera
// standing in for the phone's and our certificate trusted by its key alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "platform/testing/child_process.h"

namespace lumivar::webphone::testing {

class BrowserPhoneRig {
  public:
    // folder: the test's own, which the rig's files go under. runtime: the XDG_RUNTIME_DIR the
    // service writes its endpoint and pairing files to (folder/runtime when empty), so that a
    // test can put the browser phone in the runtime folder of a desktop session of its own.
    explicit BrowserPhoneRig(std::filesystem::path folder, std::filesystem::path runtime = {});
    // Stops the service (SIGTERM, SIGKILL after a grace) and waits for it.
    ~BrowserPhoneRig();
    BrowserPhoneRig(const BrowserPhoneRig&) = delete;
    BrowserPhoneRig& operator=(const BrowserPhoneRig&) = delete;

    // Starts the service (binary) serving the page from pageDir on a free port of 127.0.0.1 and
    // reads what it says up to the pairing address and its certificate; the reason in one line when
    // it did not come up within patience.
    [[nodiscard]] Expected<void> start(const std::string& binary, const std::string& pageDir,
                                       std::chrono::milliseconds patience);

    // Headless Chromium on the pairing address (with "?form=" and form where one is given): its
    // fake camera grants itself as a user's tap would. fakeCamera, when not empty, is the value
    // of --use-fake-device-for-media-stream ("fps=30,device-count=2"). Standard error is joined
    // to its output.
    [[nodiscard]] lumivar::testing::ChildProcess openPage(const char* form = nullptr,
                                                          const std::string& fakeCamera = {}) const;

    // The camera host (cameraBinary, lumivar-camera) recording the first camera to file for
    // seconds, loading the plug-in bundles of pluginDir only: it finds the phone through the
    // runtime folder alone (no phone listed, no usbmuxd). Standard error is joined to its output.
    [[nodiscard]] lumivar::testing::ChildProcess recordWithCameraHost(
        const std::string& cameraBinary, const std::string& pluginDir,
        const std::filesystem::path& file, const std::string& seconds) const;

    // Reads what the service says until a line holds text; false at the end of its output or
    // when patience has passed.
    [[nodiscard]] bool waitForServiceLine(const std::string& text,
                                          std::chrono::milliseconds patience);

    // "NAME=value" entries of the service's own: its runtime, configuration and home folders.
    [[nodiscard]] std::vector<std::string> environment() const;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] const std::filesystem::path& runtime() const { return runtime_; }
    [[nodiscard]] const std::filesystem::path& config() const { return config_; }
    [[nodiscard]] lumivar::testing::ChildProcess& service() { return *service_; }
    // Everything the service has said so far, a line each.
    [[nodiscard]] const std::string& said() const { return said_; }
    // "https://127.0.0.1:port", where the page is served.
    [[nodiscard]] const std::string& origin() const { return origin_; }
    [[nodiscard]] const std::string& pairingUrl() const { return pairingUrl_; }
    // The base64 SHA-256 of the certificate's public key, and the certificate's fingerprint.
    [[nodiscard]] const std::string& publicKeyHash() const { return publicKeyHash_; }
    [[nodiscard]] const std::string& fingerprint() const { return fingerprint_; }
    // The loopback port the computer's processes connect to, and "127.0.0.1:port".
    [[nodiscard]] uint16_t phonePort() const { return phonePort_; }
    [[nodiscard]] std::string phoneEndpoint() const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::filesystem::path config_;
    std::unique_ptr<lumivar::testing::ChildProcess> service_;
    std::string said_;
    std::string origin_;
    std::string pairingUrl_;
    std::string publicKeyHash_;
    std::string fingerprint_;
    uint16_t phonePort_ = 0;
};

}  // namespace lumivar::webphone::testing
