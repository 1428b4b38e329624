// The network phones the link connects to: "host:port" endpoints (a host name, an IPv4 address or
// a bracketed IPv6 address such as [::1]:47630). The device id of such a phone is the endpoint
// text as given, without surrounding whitespace.
//
// Where they come from (configuredPeerEndpoints):
//   - LUMIVAR_PEERS, when set (also when set but empty): comma-separated endpoints, e.g.
//     LUMIVAR_PEERS="192.168.1.20:47630, phone.local:47630". Empty entries and whitespace are
//     ignored.
//   - otherwise the file $XDG_CONFIG_HOME/lumivar/peers (~/.config/lumivar/peers when
//     XDG_CONFIG_HOME is unset or empty): one endpoint per line; '#' starts a comment that runs
//     to the end of the line; blank lines are ignored. A missing file means no network phones.
// And in either case the browser phones' endpoints, when lumivar-web-phone runs for this user:
// the file $XDG_RUNTIME_DIR/lumivar/web-phone.endpoint, one line "127.0.0.1:port" or
// "[::1]:port" per phone (a file of one line, as earlier services wrote it, is one phone). It is
// read only when it is a regular file of this user's that nobody else may read or write, at most
// 1 KiB long, and names loopback addresses only (no host name): anyone could otherwise point the
// user's camera processes at a phone of their choosing. A file that fails in any line is skipped
// as a whole with one log line saying why.
// A malformed entry is skipped with one log line naming it, where it came from and why it cannot
// be read (`ignoring peer entry "x:99999" in LUMIVAR_PEERS: port 99999 is not from 1 to 65535`);
// an endpoint listed twice is used once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/expected.h"

namespace lumivar {

struct PeerEndpoint {
    std::string id;    // the text as given: "host:port"
    std::string host;  // without brackets
    uint16_t port = 0;

    bool operator==(const PeerEndpoint&) const = default;
};

// One endpoint (surrounding whitespace ignored), or why the text is not host:port with a port
// from 1 to 65535, in a few words ("port 99999 is not from 1 to 65535").
[[nodiscard]] Expected<PeerEndpoint> readPeerEndpoint(std::string_view text);

// The same without the reason: empty when the text is not an endpoint.
[[nodiscard]] std::optional<PeerEndpoint> parsePeerEndpoint(std::string_view text);

// The value of LUMIVAR_PEERS.
[[nodiscard]] std::vector<PeerEndpoint> parsePeersVariable(std::string_view value);

// The contents of the peers file; path names it in the log lines.
[[nodiscard]] std::vector<PeerEndpoint> parsePeersFile(std::string_view contents,
                                                       std::string_view path = "the peers file");

// Where the peers file is looked for, given XDG_CONFIG_HOME and HOME (either may be absent).
[[nodiscard]] std::string peersFilePath(const char* xdgConfigHome, const char* home);

// Where the browser phone's endpoint file is, given XDG_RUNTIME_DIR; empty when that is unset or
// not absolute.
[[nodiscard]] std::string localPhoneEndpointPath(const char* xdgRuntimeDir);

// The endpoints in the contents of that file, each once, or why they are none: lines of one
// loopback address literal and a port, surrounding white space and blank lines ignored, at most
// kMaxLocalPhoneEndpoints of them.
inline constexpr size_t kMaxLocalPhoneEndpoints = 64;
[[nodiscard]] Expected<std::vector<PeerEndpoint>> readLocalPhoneEndpoints(
    std::string_view contents);

// The endpoints of this process's environment, as described above.
[[nodiscard]] std::vector<PeerEndpoint> configuredPeerEndpoints();

// Those of LUMIVAR_PEERS or the peers file alone.
[[nodiscard]] std::vector<PeerEndpoint> listedPeerEndpoints();

// The browser phones' endpoints in the file at path (localPhoneEndpointPath), read as above: none
// when it is missing, and why not when it cannot be trusted or read.
[[nodiscard]] Expected<std::vector<PeerEndpoint>> readLocalPhoneEndpointFile(
    const std::string& path);

}  // namespace lumivar
