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
// A malformed entry is logged once and skipped; an endpoint listed twice is used once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivar {

struct PeerEndpoint {
    std::string id;    // the text as given: "host:port"
    std::string host;  // without brackets
    uint16_t port = 0;

    bool operator==(const PeerEndpoint&) const = default;
};

// One endpoint (surrounding whitespace ignored); empty when it is not host:port with a port
// from 1 to 65535.
[[nodiscard]] std::optional<PeerEndpoint> parsePeerEndpoint(std::string_view text);

// The value of LUMIVAR_PEERS.
[[nodiscard]] std::vector<PeerEndpoint> parsePeersVariable(std::string_view value);

// The contents of the peers file.
[[nodiscard]] std::vector<PeerEndpoint> parsePeersFile(std::string_view contents);

// Where the peers file is looked for, given XDG_CONFIG_HOME and HOME (either may be absent).
[[nodiscard]] std::string peersFilePath(const char* xdgConfigHome, const char* home);

// The endpoints of this process's environment, as described above.
[[nodiscard]] std::vector<PeerEndpoint> configuredPeerEndpoints();

}  // namespace lumivar
