// lumivar-web-phone: makes phones' browsers Lumivar phones. Serves the page over HTTPS, takes
// each page's WebSocket once its token is checked, and is one network phone on loopback per
// paired phone for the computer's processes, which find them through $XDG_RUNTIME_DIR/lumivar;
// the app lists, forgets and pairs phones over the control channel there. One per user: a
// second one started says so and ends. SIGINT and SIGTERM stop it cleanly.
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/broken_pipe.h"
#include "platform/system/process_signals.h"
#include "shared/link/channel/peer_endpoints.h"
#include "shared/records/pairing_offer.h"
#include "shared/records/web_phone_control.h"
#include "tools/web_phone/one_service.h"
#include "tools/web_phone/web_phone.h"

namespace {

// Goes to standard output for --help and to the error stream after an unknown option or one
// without its value. The text is fixed, so a default changed elsewhere has to be changed here too.
constexpr const char* kUsage =
    "usage: lumivar-web-phone [--listen ADDRESS] [--port N] [--phone-port N] [--page-dir DIR]\n"
    "                         [--name NAME] [--no-pairing]\n"
    "  --listen ADDRESS  serve the page on this address only (default: on 127.0.0.1, and on\n"
    "                    this computer's private LAN addresses while pairing is open or while\n"
    "                    paired phones are allowed on the LAN)\n"
    "  --port N          the page's HTTPS port (default 47640; 0: any free port)\n"
    "  --phone-port N    the loopback port the computer's processes connect to (default: any)\n"
    "  --page-dir DIR    the page's files (default: the installed ones)\n"
    "  --name NAME       the phones' name as the computer shows it (default: each its own)\n"
    "  --no-pairing      open no pairing at start (the app opens it when asked to)\n";

// Takes the whole text as a decimal number or gives nothing. For an unsigned, from_chars accepts
// no sign and no leading space, so "-1" and " 80" fail, as does empty text.
std::optional<uint16_t> readPort(const std::string& text) {
    unsigned value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must have reached the end of the text: "80x" reads as 80 but stops at the x and is
    // refused. 65536 fits the unsigned and is caught by the range check, before the cast could
    // turn it into 0.
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::filesystem::path configFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts, as the XDG base directory rules ask; an unset,
    // empty or relative one falls through to .config under the home folder.
    if (config && config[0] == '/') {
        return std::filesystem::path(config) / "lumivar" / "web-phone";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "lumivar" / "web-phone";
}

}  // namespace

int main(int argc, char** argv) {
    lumivar::webphone::WebPhoneConfig config;
    config.pageFolder = LUMIVAR_WEB_PAGE_DIR;
    config.listenAddress.clear();
    bool pairAtStart = true;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t index = 0; index < args.size(); ++index) {
        const std::string& option = args[index];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // An option without a value is dealt with before the check below, which takes for granted
        // that a value follows.
        if (option == "--no-pairing") {
            pairAtStart = false;
            continue;
        }
        if (index + 1 >= args.size()) {
            std::cerr << "lumivar-web-phone: " << option << " needs a value\n" << kUsage;
            return 2;
        }
        // Steps past the value, so that the loop's own increment lands on the next option: in
        // "--port 8080 --name A" index 0 reads its value at 1, and the loop goes on at 2.
        const std::string& value = args[++index];
        if (option == "--listen") {
            // An empty address means that no --listen was given, so taking one here would quietly
            // bring back the default.
            if (value.empty()) {
                std::cerr << "lumivar-web-phone: --listen needs an address\n";
                return 2;
            }
            config.listenAddress = value;
        } else if (option == "--port" || option == "--phone-port") {
            const auto port = readPort(value);
            // Asks whether there is a value, not whether it is nonzero: port 0 passes and means
            // any free one.
            if (!port) {
                std::cerr << "lumivar-web-phone: " << option << ": not a port: " << value << '\n';
                return 2;
            }
            (option == "--port" ? config.webPort : config.phonePort) = *port;
        } else if (option == "--page-dir") {
            config.pageFolder = value;
        } else if (option == "--name") {
            config.name = value;
        } else {
            std::cerr << "lumivar-web-phone: unknown option " << option << '\n' << kUsage;
            return 2;
        }
    }
    config.configFolder = configFolder();
    // All three paths hang on the one variable, for which getenv may give null. Empty paths are
    // only warned about in main, which goes on without them.
    config.endpointFile = lumivar::localPhoneEndpointPath(std::getenv("XDG_RUNTIME_DIR"));
    config.pairingFile = lumivar::webphone::pairingOfferPath(std::getenv("XDG_RUNTIME_DIR"));
    config.controlSocket = lumivar::webphone::controlSocketPath(std::getenv("XDG_RUNTIME_DIR"));
    if (config.endpointFile.empty()) {
        std::cerr << "lumivar-web-phone: XDG_RUNTIME_DIR is not set; the computer's processes "
                     "will not find this phone by themselves\n";
    }

    // Done before the service starts, so that a failure ends with status 1 while there is nothing
    // yet to stop.
    if (!lumivar::catchStopSignals()) {
        std::cerr << "lumivar-web-phone: cannot install the signal handlers\n";
        return 1;
    }
    lumivar::ignoreBrokenPipeSignal();

    auto started = lumivar::webphone::WebPhone::start(config);
    if (!started) {
        // The error is told apart by its text, so WebPhone::start has to hand this very constant
        // on; a word added to it would turn the 0 into a 1.
        if (started.error() == lumivar::webphone::kAnotherServiceRuns) {
            // Started on demand while it runs: nothing to do, and nothing wrong.
            std::cerr << "lumivar-web-phone: " << started.error() << '\n';
            return 0;
        }
        std::cerr << "lumivar-web-phone: " << started.error() << '\n';
        return 1;
    }
    const auto phone = std::move(*started);
    if (config.controlSocket.empty()) {
        std::cerr << "lumivar-web-phone: XDG_RUNTIME_DIR is not set; the app cannot reach this "
                     "service\n";
    }
    const std::string shown = config.listenAddress.empty() ? "127.0.0.1" : config.listenAddress;
    // The ports are asked of the running service, not read from config, where a 0 only says that
    // any free one will do.
    std::cout << "certificate SHA-256 " << phone->certificate().fingerprint << '\n'
              << "serving https://" << shown << ":" << phone->webPort()
              << (config.listenAddress.empty()
                      ? " (and on the LAN while pairing or while paired phones may use it)"
                      : "")
              << '\n'
              << "phone 127.0.0.1:" << phone->phonePort() << std::endl;
    if (pairAtStart) {
        const std::string url = phone->pairingUrl();
        // Without a URL nothing is printed and the service runs on.
        if (!url.empty()) {
            std::cout << "pair within 5 minutes: " << url << std::endl;
        }
    }
    // Waits in slices of half a second; a slice that ends without a signal gives nothing and the
    // loop goes round again.
    while (true) {
        if (const std::optional<int> caught =
                lumivar::waitForStopSignal(std::chrono::milliseconds(500))) {
            std::cout << "stopping on signal " << *caught << std::endl;
            break;
        }
    }
    // Runs on the main thread once the signal has been noted, so the cleanup is free to lock, wait
    // and join, which a signal handler may not do.
    phone->stop();
    return 0;
}
