/*
 * Turns configured text into the list of network phones to connect to. configuredPeerEndpoints
 * picks one source, the LUMIVAR_PEERS variable or else a file, and hands its text to the matching
 * list parser, which cuts it into entries. Both list parsers pass their entries through addEntry
 * to parsePeerEndpoint, so the two sources share one syntax, one way of logging and one duplicate
 * rule.
 */
#include "shared/link/peer_endpoints.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shared/link/internal/link_log.h"

namespace lumivar {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// Accepts one to five ASCII digits and nothing else, so signs, spaces and trailing letters fail.
// The largest value to get past the length check is 99999, which fits in unsigned, so from_chars
// cannot overflow and the range check settles 65536 and above. Leading zeros pass: 00080 gives 80.
std::optional<uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

bool isPlainHost(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return c == ':' || c == '[' || c == ']' || kWhitespace.find(c) != std::string_view::npos;
    });
}

// Adds one entry of a list, logging it when it cannot be read and dropping repeats.
void addEntry(std::string_view entry, std::vector<PeerEndpoint>& out) {
    entry = trim(entry);
    if (entry.empty()) {
        return;
    }
    auto endpoint = parsePeerEndpoint(entry);
    if (!endpoint) {
        linkLog(LogLevel::error,
                "ignoring peer entry \"" + std::string(entry) + "\": expected host:port");
        return;
    }
    // Equality covers id as well as host and port, so a:80 and a:080 both stay. Of equal entries
    // the first keeps its place in the order.
    if (std::find(out.begin(), out.end(), *endpoint) == out.end()) {
        out.push_back(std::move(*endpoint));
    }
}

}  // namespace

std::optional<PeerEndpoint> parsePeerEndpoint(std::string_view text) {
    text = trim(text);
    // The last colon splits off the port, so [::1]:47630 gives host [::1] and port 47630. An
    // unbracketed ::1:47630 splits too, but isPlainHost then refuses the colons left in its host.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const auto port = parsePort(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        const bool ipv6Text = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
        if (!ipv6Text) {
            return std::nullopt;
        }
    } else if (!isPlainHost(host)) {
        return std::nullopt;
    }
    return PeerEndpoint{std::string(text), std::string(host), *port};
}

std::vector<PeerEndpoint> parsePeersVariable(std::string_view value) {
    std::vector<PeerEndpoint> out;
    size_t start = 0;
    // With <=, an empty value or the empty piece after a final comma still reaches addEntry, which
    // drops it. When no comma is left, min turns npos into the end of the value, and start becomes
    // size + 1, which ends the loop.
    while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        addEntry(value.substr(start, comma - start), out);
        start = comma + 1;
    }
    return out;
}

std::vector<PeerEndpoint> parsePeersFile(std::string_view contents) {
    std::vector<PeerEndpoint> out;
    size_t start = 0;
    while (start < contents.size()) {
        const size_t newline = std::min(contents.find('\n', start), contents.size());
        std::string_view line = contents.substr(start, newline - start);
        // Without a '#', find gives npos and substr keeps the whole line. The '\r' of a CRLF
        // ending is trimmed in addEntry.
        line = line.substr(0, line.find('#'));
        addEntry(line, out);
        start = newline + 1;
    }
    return out;
}

std::string peersFilePath(const char* xdgConfigHome, const char* home) {
    // An XDG_CONFIG_HOME that is not absolute is to be ignored, as the base-directory rules say.
    if (xdgConfigHome && xdgConfigHome[0] == '/') {
        return std::string(xdgConfigHome) + "/lumivar/peers";
    }
    if (home && home[0] != '\0') {
        return std::string(home) + "/.config/lumivar/peers";
    }
    return {};
}

std::vector<PeerEndpoint> configuredPeerEndpoints() {
    if (const char* value = std::getenv("LUMIVAR_PEERS")) {
        return parsePeersVariable(value);
    }
    const std::string path = peersFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (path.empty()) {
        return {};
    }
    std::ifstream file(path);
    if (!file) {
        return {};
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return parsePeersFile(contents.str());
}

}  // namespace lumivar
