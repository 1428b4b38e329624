#include "shared/link/channel/peer_endpoints.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shared/link/channel/internal/link_log.h"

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

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// The port, or why the text is none.
std::variant<uint16_t, std::string> readPort(std::string_view text) {
    if (text.empty()) {
        return std::string("no port after the ':'");
    }
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "port " + quoted(text) + " is not a number";
    }
    unsigned value = 0;
    const std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.size() > 5 || read.ec != std::errc() || value == 0 || value > 65535) {
        return "port " + std::string(text) + " is not from 1 to 65535";
    }
    return static_cast<uint16_t>(value);
}

// Why host cannot be a host name or IPv4 address; nullopt when it can.
std::optional<std::string> plainHostProblem(std::string_view host) {
    if (host.empty()) {
        return std::string("no host before the port");
    }
    if (host.find(':') != std::string_view::npos) {
        return "host " + quoted(host) + " holds ':'; an IPv6 address goes in brackets, as in " +
               "[::1]:47630";
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
        return "host " + quoted(host) + " has an unmatched bracket";
    }
    if (host.find_first_of(kWhitespace) != std::string_view::npos) {
        return "host " + quoted(host) + " holds white space";
    }
    return std::nullopt;
}

// Why the text between brackets cannot be an IPv6 address; nullopt when it can.
std::optional<std::string> bracketedHostProblem(std::string_view host) {
    if (host.empty()) {
        return std::string("no address between the brackets");
    }
    const bool ipv6Text = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!ipv6Text) {
        return quoted(host) + " is not an IPv6 address";
    }
    return std::nullopt;
}

// Adds one entry of a list, logging it when it cannot be read and dropping repeats.
void addEntry(std::string_view entry, std::string_view source, std::vector<PeerEndpoint>& out) {
    entry = trim(entry);
    if (entry.empty()) {
        return;
    }
    auto read = readPeerEndpoint(entry);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        linkLog(LogLevel::error, "ignoring peer entry " + quoted(entry) + " in " +
                                     std::string(source) + ": " + *reason);
        return;
    }
    auto& endpoint = std::get<PeerEndpoint>(read);
    if (std::find(out.begin(), out.end(), endpoint) == out.end()) {
        out.push_back(std::move(endpoint));
    }
}

}  // namespace

std::variant<PeerEndpoint, std::string> readPeerEndpoint(std::string_view text) {
    text = trim(text);
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::string("no port (expected host:port)");
    }
    std::string_view host = text.substr(0, colon);
    const auto port = readPort(text.substr(colon + 1));
    if (const auto* reason = std::get_if<std::string>(&port)) {
        return *reason;
    }
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    if (auto problem = bracketed ? bracketedHostProblem(host) : plainHostProblem(host)) {
        return std::move(*problem);
    }
    return PeerEndpoint{std::string(text), std::string(host), std::get<uint16_t>(port)};
}

std::optional<PeerEndpoint> parsePeerEndpoint(std::string_view text) {
    auto read = readPeerEndpoint(text);
    if (auto* endpoint = std::get_if<PeerEndpoint>(&read)) {
        return std::move(*endpoint);
    }
    return std::nullopt;
}

std::vector<PeerEndpoint> parsePeersVariable(std::string_view value) {
    std::vector<PeerEndpoint> out;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        addEntry(value.substr(start, comma - start), "LUMIVAR_PEERS", out);
        start = comma + 1;
    }
    return out;
}

std::vector<PeerEndpoint> parsePeersFile(std::string_view contents, std::string_view path) {
    std::vector<PeerEndpoint> out;
    size_t start = 0;
    for (size_t number = 1; start < contents.size(); ++number) {
        const size_t newline = std::min(contents.find('\n', start), contents.size());
        std::string_view line = contents.substr(start, newline - start);
        line = line.substr(0, line.find('#'));
        addEntry(line, std::string(path) + " line " + std::to_string(number), out);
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
    return parsePeersFile(contents.str(), path);
}

}  // namespace lumivar
