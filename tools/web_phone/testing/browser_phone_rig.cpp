/*
 * Runs the browser phone's service as a child process for a test and gathers from its output what
 * the other side needs to reach it. start() launches the service, reads its lines until the
 * pairing address appears, then reads the certificate the service keeps in the configuration
 * folder. openPage() builds on that address and key hash, so it needs a start() that succeeded.
 * The service, the browser and the camera host get the same runtime, configuration and home
 * folders, which is how they find one another's files. start() and waitForServiceLine() read from
 * one stream of lines: what one has consumed, the other doesn't see.
 */
#include "tools/web_phone/testing/browser_phone_rig.h"

#include "platform/system/effective_user.h"
#include "tools/web_phone/certificate.h"

namespace lumivar::webphone::testing {

namespace fs = std::filesystem;
using lumivar::testing::ChildProcess;

// The default runtime folder and config_ are built from the member folder_, since the parameter
// has been moved from by then. This relies on folder_ being declared before them.
BrowserPhoneRig::BrowserPhoneRig(fs::path folder, fs::path runtime)
    : folder_(std::move(folder)),
      runtime_(runtime.empty() ? folder_ / "runtime" : std::move(runtime)),
      config_(folder_ / "config") {}

BrowserPhoneRig::~BrowserPhoneRig() {
    // Null when start() was never called.
    if (service_) {
        service_->terminate();
    }
}

Expected<void> BrowserPhoneRig::start(const std::string& binary, const std::string& pageDir,
                                      std::chrono::milliseconds patience) {
    fs::create_directories(runtime_);
    // The XDG specification wants a runtime folder open to its owner alone, so the mode is set
    // outright instead of being left to the umask. Both calls throw on failure.
    fs::permissions(runtime_, fs::perms::owner_all);
    // On loopback only: a test opens nothing to the machine's LAN, and the pairing address is
    // then the origin the rig names.
    service_ = std::make_unique<ChildProcess>(
        binary,
        std::vector<std::string>{"--listen", "127.0.0.1", "--port", "0", "--page-dir", pageDir},
        environment(), true);
    if (!service_->started()) {
        return Unexpected("lumivar-web-phone did not start");
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (pairingUrl_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline is fixed before the loop, so each line read shortens the wait for the next.
        // Past it, left is zero or negative and readLine() still gets 1 ms.
        const auto line = service_->readLine(std::max(left, std::chrono::milliseconds(1)));
        if (!line) {
            return Unexpected("lumivar-web-phone said no pairing address:\n" + said_);
        }
        said_ += *line + "\n";
        if (line->starts_with("phone 127.0.0.1:")) {
            phonePort_ = static_cast<uint16_t>(std::stoi(line->substr(16)));
        }
        // The origin is the word after the 8 characters of "serving ". With no space behind it,
        // npos - 8 still reaches past the end and substr() takes the rest of the line.
        if (line->starts_with("serving ")) {
            origin_ = line->substr(8, line->find(' ', 8) - 8);
        }
        // The address runs to the end of its line. Finding it ends the loop, so the phone and
        // serving lines have to come before it.
        if (const size_t at = line->find("https://");
            line->starts_with("pair") && at != std::string::npos) {
            pairingUrl_ = line->substr(at);
        }
    }
    if (phonePort_ == 0) {
        return Unexpected("lumivar-web-phone named no loopback port for the computer:\n" + said_);
    }
    const auto certificate = readCertificate(certificateFiles(config_ / "lumivar" / "web-phone"));
    if (!certificate) {
        return Unexpected("the service's certificate: " + certificate.error());
    }
    publicKeyHash_ = certificate->publicKeyHash;
    fingerprint_ = certificate->fingerprint;
    return {};
}

std::vector<std::string> BrowserPhoneRig::environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "XDG_CONFIG_HOME=" + config_.string(),
            "HOME=" + folder_.string()};
}

std::string BrowserPhoneRig::phoneEndpoint() const {
    return "127.0.0.1:" + std::to_string(phonePort_);
}

ChildProcess BrowserPhoneRig::openPage(const char* form, const std::string& fakeCamera) const {
    // The query has to stand before the fragment: ".../#abc" with form "x" becomes
    // ".../?form=x#abc". Giving a form needs an address with a '#', as substr() throws on npos.
    const size_t hash = pairingUrl_.find('#');
    const std::string url =
        form ? pairingUrl_.substr(0, hash) + "?form=" + form + pairingUrl_.substr(hash)
             : pairingUrl_;
    std::vector<std::string> args = {
        "--headless",
        "--use-fake-ui-for-media-stream",
        fakeCamera.empty() ? "--use-fake-device-for-media-stream"
                           : "--use-fake-device-for-media-stream=" + fakeCamera,
        // Our certificate by its key alone, nothing wider.
        "--ignore-certificate-errors-spki-list=" + publicKeyHash_,
        "--user-data-dir=" + (folder_ / "phone-chromium-profile").string(),
        url,
    };
    if (hasAdministratorRights()) {
        args.insert(args.begin(), "--no-sandbox");  // its sandbox refuses to run as root
    }
    return ChildProcess("chromium", args, environment(), true);
}

ChildProcess BrowserPhoneRig::recordWithCameraHost(const std::string& cameraBinary,
                                                   const std::string& pluginDir,
                                                   const fs::path& file,
                                                   const std::string& seconds) const {
    std::vector<std::string> cameraEnvironment = environment();
    // Both socket paths lie in the test's folder under names the rig creates nothing at, so the
    // camera host isn't led to a daemon or log of the machine.
    cameraEnvironment.insert(
        cameraEnvironment.end(),
        {"LUMIVAR_PEERS=", "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder_ / "no-daemon.sock").string(),
         "LUMIVAR_PLUGIN_PATH=",
         "LUMIVAR_SYSTEM_LOG_SOCKET=" + (folder_ / "no-system-log").string()});
    return ChildProcess(
        cameraBinary,
        {"--plugins", pluginDir, "--record", file.string(), "--duration", seconds, "--quiet"},
        cameraEnvironment, true);
}

// Needs a start() that launched the service. Lines that don't match are consumed and stay in said_
// alone, so a text that start() or an earlier wait has read isn't found again.
bool BrowserPhoneRig::waitForServiceLine(const std::string& text,
                                         std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = service_->readLine(patience);
        if (!line) {
            return false;
        }
        said_ += *line + "\n";
        if (line->find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace lumivar::webphone::testing
