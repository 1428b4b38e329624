/*
 * Turns the command line into a ParsedOptions and writes the help text. parseOptions walks the
 * words from left to right: flags are handled first, and an option that takes a value must be in a
 * list of known names before the next word is consumed as its value. Numbers, resolutions and
 * UDIDs are checked before they are stored. The first mistake ends the walk with a message in
 * error and leaves config filled only up to that point, so a caller has to look at error before
 * using config.
 */
#include "tools/phone/simulator_options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

namespace lumivar::phone {

namespace {

// Accepts text only if from_chars consumes all of it. "80x" stops at the x and is refused, as are
// empty text, a leading space or plus sign, and a value outside Number's range, such as 65536 for
// uint16_t.
template <class Number>
std::optional<Number> parseNumber(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Camera::Format::Resolution> parseResolution(const std::string& text) {
    // Splits at the first lower-case x: "1280x720" gives 1280 and 720. In "1280x720x2" the second
    // part is "720x2", which parseNumber refuses.
    const auto cross = text.find('x');
    if (cross == std::string::npos) {
        return std::nullopt;
    }
    const auto width = parseNumber<int64_t>(text.substr(0, cross));
    const auto height = parseNumber<int64_t>(text.substr(cross + 1));
    // Both limits are inclusive. A negative number parses as int64_t and is turned away here.
    if (!width || !height || *width < 16 || *height < 16 || *width > 8192 || *height > 8192) {
        return std::nullopt;
    }
    return Camera::Format::Resolution{*width, *height};
}

}  // namespace

std::string usageText() {
    // The first literal is wrapped in std::string so that + can append the parts that are not
    // literals. Defaults such as 47630 and 3840x2160 are plain text here, so a change of a default
    // has to be repeated in this text.
    return std::string(
               "Usage: lumivar-phone [options]\n"
               "\n"
               "Simulates the phone app for Lumivar: tests, the demo and users without a phone.\n"
               "Each connection from the computer (the companion app and the plug-in in every\n"
               "client application make their own) is sent the phone's settings (three\n"
               "lenses, formats from 640x480 to 3840x2160) and the applications using the\n"
               "camera. Settings it receives are applied as far as the phone's lenses allow\n"
               "and sent back to every connection. A connection whose last state message says\n"
               "both isActive and isTransmittingVideo true gets H.264 video (libx264, one\n"
               "access unit per message, SPS and PPS in each) at the active resolution and\n"
               "frame rate, showing a moving picture with a frame counter, while the camera\n"
               "is on.\n"
               "\n"
               "Options:\n"
               "  --port N             listen on 127.0.0.1:N for TCP connections; 0 picks a\n"
               "                       free port. Prints \"listening 127.0.0.1:PORT\".\n"
               "  --usbmuxd PATH       serve as the usbmuxd daemon on the UNIX socket PATH, so\n"
               "                       the computer's USB path runs through libusbmuxd\n"
               "                       (USBMUXD_SOCKET_ADDRESS=UNIX:PATH). Prints\n"
               "                       \"usbmuxd PATH\".\n"
               "  --udid X             a simulated phone with UDID X (repeatable: one phone\n"
               "                       each); default ") +
           defaultUdid +
           ".\n"
           "                       Over TCP the first one answers.\n"
           "  --detached           over usbmuxd, start with every phone detached\n"
           "  --phone-port N       the port the phones listen on behind usbmuxd (default\n"
           "                       47630); Connect to another port is refused\n"
           "  --name NAME          the phone's name (default \"Lumivar Test Phone\"; further\n"
           "                       phones get \" 2\", \" 3\", ...)\n"
           "  --max-resolution WxH stream pictures scaled down to fit WxH (keeps tests and\n"
           "                       slow machines light); the settings still say what the\n"
           "                       computer chose. Default 3840x2160.\n"
           "  --preset NAME        libx264 preset (default ultrafast; veryfast looks better)\n"
           "  --replay FILE        send an H.264 Annex B file instead of the test picture:\n"
           "                       cut into access units at each SPS or delimiter (or new\n"
           "                       picture), sent at the active frame rate, looping\n"
           "  --always-send-video  behave as a misbehaving phone: video on every connection\n"
           "                       whose last state says isTransmittingVideo true, even\n"
           "                       one that is not active\n"
           "  --log FILE           append one JSON line per received message: time\n"
           "                       (seconds), phone, connection, type, and payload (when\n"
           "                       it is JSON) or size\n"
           "  --send-times FILE    append one line per video frame handed to the computer's\n"
           "                       connections: the steady clock (CLOCK_MONOTONIC) in\n"
           "                       nanoseconds just before, the access unit's size, and its\n"
           "                       last 16 bytes in hex (benchmarks time the path from it)\n"
           "  --help               this text\n"
           "Without --port or --usbmuxd, --port 0 is assumed.\n"
           "\n" +
           commandHelp() +
           "\n"
           "Standard output carries one line per event: listening, usbmuxd, attached,\n"
           "detached, connected, disconnected, video on/off, the client applications that\n"
           "want video whenever that list changes (\"apps NAME, ...\" or \"apps none\"), and\n"
           "command replies.\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    SimulatorConfig& config = parsed.config;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Only sets the flag and goes on, so later words are still checked: "--help --bogus"
        // returns with both help and error set.
        if (option == "--help" || option == "-h") {
            parsed.help = true;
            continue;
        }
        if (option == "--detached") {
            config.attachAtStart = false;
            continue;
        }
        if (option == "--always-send-video") {
            config.alwaysSendVideo = true;
            continue;
        }
        // Must be kept in step with the branches below. An option that has a branch but is not
        // listed is reported as unknown before its branch is reached.
        static const std::string valueOptions[] = {
            "--port",           "--phone-port", "--usbmuxd", "--udid", "--name",
            "--max-resolution", "--preset",     "--replay",  "--log",  "--send-times"};
        // Comes before the check for a value, so a misspelled last word is reported as unknown and
        // not as lacking a value.
        if (std::find(std::begin(valueOptions), std::end(valueOptions), option) ==
            std::end(valueOptions)) {
            parsed.error = "unknown option " + option + " (try --help)";
            return parsed;
        }
        if (i + 1 >= arguments.size()) {
            parsed.error = option + " needs a value";
            return parsed;
        }
        // Moves i on to the value, so the loop does not read it as an option. The value is taken
        // whatever it looks like: "--name --detached" sets the name to "--detached" and detaches
        // nothing.
        const std::string& value = arguments[++i];
        if (option == "--port" || option == "--phone-port") {
            // uint16_t makes the parser itself enforce the upper limit of 65535. Zero is allowed
            // for --port, where it asks for a free port, but not for --phone-port, which names the
            // port that clients connect to.
            const auto port = parseNumber<uint16_t>(value);
            if (!port || (option == "--phone-port" && *port == 0)) {
                parsed.error = option + " takes a port number, not " + value;
                return parsed;
            }
            if (option == "--port") {
                config.tcpPort = *port;
            } else {
                config.phonePort = *port;
            }
        } else if (option == "--usbmuxd") {
            config.usbmuxdPath = value;
        } else if (option == "--udid") {
            if (!isValidUdid(value)) {
                parsed.error = "--udid takes 1 to 40 letters, digits and dashes, not " + value;
                return parsed;
            }
            // The one option that accumulates; each of the others overwrites its earlier value, so
            // its last use wins.
            config.udids.push_back(value);
        } else if (option == "--name") {
            config.name = value;
        } else if (option == "--max-resolution") {
            const auto resolution = parseResolution(value);
            if (!resolution) {
                parsed.error =
                    "--max-resolution takes WxH between 16x16 and 8192x8192, not " + value;
                return parsed;
            }
            config.maxResolution = *resolution;
        } else if (option == "--preset") {
            // The preset name and the file paths are stored as given. Parsing opens no file, so a
            // wrong path does not show up as an error here.
            config.preset = value;
        } else if (option == "--replay") {
            config.replayFile = value;
        } else if (option == "--log") {
            config.logFile = value;
        } else if (option == "--send-times") {
            config.sendTimesFile = value;
        } else {
            // Reached only by an option that is in valueOptions but has no branch above.
            parsed.error = "unknown option " + option + " (try --help)";
            return parsed;
        }
    }
    // Runs after the whole line is read, since --port and --usbmuxd may come in either order. With
    // "--detached" alone, tcpPort becomes 0; with "--usbmuxd PATH" alone, the condition fails and
    // tcpPort stays as it was.
    if (!config.tcpPort && config.usbmuxdPath.empty()) {
        config.tcpPort = 0;
    }
    return parsed;
}

}  // namespace lumivar::phone
