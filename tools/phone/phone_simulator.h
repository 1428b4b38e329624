// The phone simulator as a whole, runnable in-process: simulated phones reachable over loopback
// TCP and/or through a usbmuxd stand-in, one network thread that does all socket work, the
// shared video streams, the message log, and the control commands (attach, detach, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "shared/link/channel/peer_channel.h"
#include "shared/records/camera.h"
#include "tools/phone/model/phone_connection.h"

namespace lumivar::phone {

struct SimulatorConfig {
    // Listen on 127.0.0.1 at this port (0: any free one); none: no TCP.
    std::optional<uint16_t> tcpPort;
    // Serve as the usbmuxd daemon on this UNIX socket; empty: no USB.
    std::string usbmuxdPath;
    // One simulated phone per UDID; one phone with defaultUdid when empty.
    std::vector<std::string> udids;
    bool attachAtStart = true;
    // The port the phones listen on behind usbmuxd.
    uint16_t phonePort = PeerChannel::channelPortNumber;
    std::string name = "Lumivar Test Phone";
    Camera::Format::Resolution maxResolution{3840, 2160};
    std::string replayFile;  // empty: encode the test picture
    std::string logFile;     // empty: no log
    // Where each video frame's time of hand-over to the connections goes (see --send-times);
    // empty: nowhere.
    std::string sendTimesFile;
    std::string preset = "ultrafast";
    // Video on every connection that asks for it, active or not (a misbehaving phone).
    bool alwaysSendVideo = false;
    ConnectionLimits limits;
};

// The bytes of each access unit's end a line of the send times shows.
inline constexpr size_t kSendTimeTailBytes = 16;

inline constexpr const char* defaultUdid = "00008110-000A5E1A7E0C0001";

// A UDID as usbmuxd reports it: 1 to 40 letters, digits and dashes.
[[nodiscard]] bool isValidUdid(const std::string& udid);

struct CommandResult {
    std::string reply;  // one or more lines, each ending in a newline
    bool quit = false;
};

// The text --help prints for the commands.
[[nodiscard]] const char* commandHelp();

class PhoneSimulator {
  public:
    // Why not, when a socket, the clip or the log cannot be set up.
    [[nodiscard]] static Expected<std::unique_ptr<PhoneSimulator>> start(
        const SimulatorConfig& config);
    // Stops.
    ~PhoneSimulator();
    PhoneSimulator(const PhoneSimulator&) = delete;
    PhoneSimulator& operator=(const PhoneSimulator&) = delete;

    // Ends every connection and the network thread; safe to call more than once.
    void stop();

    // The bound TCP port; 0 without TCP.
    [[nodiscard]] uint16_t tcpPort() const;

    // Runs one command line on the network thread and waits for its reply. Never call it from
    // the network thread.
    [[nodiscard]] CommandResult command(const std::string& line);

    class Impl;

  private:
    explicit PhoneSimulator(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivar::phone
