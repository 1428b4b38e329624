/*
 * Turns text into network phone endpoints: a comma-separated variable, a peers file with comments
 * and a loopback-only file are cut into entries, and readPeerEndpoint splits and checks an entry
 * for all three. The first two go through addEntry, which logs a bad entry and carries on, while
 * the third is given up whole at its first bad line. configuredPeerEndpoints joins the results,
 * listed phones first. Nothing is kept between calls, so the environment and the files are read
 * anew each time it runs.
 */
#include "shared/link/channel/peer_endpoints.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/system/private_file.h"
#include "shared/link/channel/internal/link_log.h"

namespace lumivar {
namespace {

// Shared by trim and the checks for inner white space, so what those checks find in trimmed text
// stands between other characters. The '\r' is what lets files with CRLF line ends be read.
constexpr std::string_view kWhitespace = " \t\r\n\v\f";

// The result is a view into text, not a copy, and is valid only as long as the characters behind
// it.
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
Expected<uint16_t> readPort(std::string_view text) {
    // Tested first because all_of below is true for an empty range and would let "" through as
    // digits.
    if (text.empty()) {
        return Unexpected("no port after the ':'");
    }
    // from_chars stops at the first character that is no digit and would read 80 from "80x"; with
    // digits alone it takes the whole text, so its end pointer needs no check.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Unexpected("port " + quoted(text) + " is not a number");
    }
    unsigned value = 0;
    const std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), value);
    // The length limit refuses padded ports: "000080" reads as 80 but has six digits. A number too
    // large for unsigned sets read.ec instead of giving a value.
    if (text.size() > 5 || read.ec != std::errc() || value == 0 || value > 65535) {
        return Unexpected("port " + std::string(text) + " is not from 1 to 65535");
    }
    return static_cast<uint16_t>(value);
}

// Whether host can be a host name or IPv4 address, and why not.
Expected<void> checkPlainHost(std::string_view host) {
    if (host.empty()) {
        return Unexpected("no host before the port");
    }
    // The caller splits at the last ':', so "::1:47630" arrives here as the host "::1".
    if (host.find(':') != std::string_view::npos) {
        return Unexpected("host " + quoted(host) +
                          " holds ':'; an IPv6 address goes in brackets, as in [::1]:47630");
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
        return Unexpected("host " + quoted(host) + " has an unmatched bracket");
    }
    if (host.find_first_of(kWhitespace) != std::string_view::npos) {
        return Unexpected("host " + quoted(host) + " holds white space");
    }
    return {};
}

// Whether the text between brackets can be an IPv6 address, and why not.
Expected<void> checkBracketedHost(std::string_view host) {
    if (host.empty()) {
        return Unexpected("no address between the brackets");
    }
    // Looks at the characters alone, not at how they are arranged; "fe80::1%eth0" fails on its
    // '%'. The cast is needed because isxdigit is undefined for negative char values.
    const bool ipv6Text = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!ipv6Text) {
        return Unexpected(quoted(host) + " is not an IPv6 address");
    }
    return {};
}

// Adds one entry of a list, logging it when it cannot be read and dropping repeats.
void addEntry(std::string_view entry, std::string_view source, std::vector<PeerEndpoint>& out) {
    entry = trim(entry);
    if (entry.empty()) {
        return;
    }
    auto read = readPeerEndpoint(entry);
    if (!read) {
        linkLog.error("ignoring peer entry " + quoted(entry) + " in " + std::string(source) + ": " +
                      read.error());
        return;
    }
    PeerEndpoint& endpoint = *read;
    // Equality covers id, host and port, and the id is the text as written, so two spellings of
    // one address stay two entries. The first of several repeats keeps its place.
    if (std::find(out.begin(), out.end(), endpoint) == out.end()) {
        out.push_back(std::move(endpoint));
    }
}

}  // namespace

Expected<PeerEndpoint> readPeerEndpoint(std::string_view text) {
    text = trim(text);
    // The last ':' is the one before the port, also in "[::1]:47630", where the earlier ones
    // belong to the address.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return Unexpected("no port (expected host:port)");
    }
    std::string_view host = text.substr(0, colon);
    // The port is judged before the host, so a text with both wrong is reported by its port.
    auto port = readPort(text.substr(colon + 1));
    if (!port) {
        return Unexpected(std::move(port).error());
    }
    // The size test comes first because front() and back() are undefined on an empty host, as in
    // ":47630".
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    if (auto checked = bracketed ? checkBracketedHost(host) : checkPlainHost(host); !checked) {
        return Unexpected(std::move(checked).error());
    }
    // For "[::1]:47630" the id keeps the brackets and the host is "::1". Both are copied, since
    // the caller's text may not outlive the result.
    return PeerEndpoint{std::string(text), std::string(host), *port};
}

std::optional<PeerEndpoint> parsePeerEndpoint(std::string_view text) {
    auto read = readPeerEndpoint(text);
    if (!read) {
        return std::nullopt;
    }
    return std::move(*read);
}

std::vector<PeerEndpoint> parsePeersVariable(std::string_view value) {
    std::vector<PeerEndpoint> out;
    size_t start = 0;
    // With <=, a value ending in ',' yields one last empty entry, which addEntry drops: "a:1," has
    // size 4, so start goes 0, 4, 5. substr accepts a start equal to the size.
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
    // Blank and comment lines are counted too, so the number in a log line matches the line in the
    // file.
    for (size_t number = 1; start < contents.size(); ++number) {
        const size_t newline = std::min(contents.find('\n', start), contents.size());
        std::string_view line = contents.substr(start, newline - start);
        // Without a '#', find gives npos and substr keeps the whole line. The blanks left before a
        // comment are trimmed in addEntry.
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
    // The empty string returned when neither variable serves tells listedPeerEndpoints that there
    // is no file to open.
    if (home && home[0] != '\0') {
        return std::string(home) + "/.config/lumivar/peers";
    }
    return {};
}

std::string localPhoneEndpointPath(const char* xdgRuntimeDir) {
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/') {
        return std::string(xdgRuntimeDir) + "/lumivar/web-phone.endpoint";
    }
    return {};
}

Expected<std::vector<PeerEndpoint>> readLocalPhoneEndpoints(std::string_view contents) {
    std::vector<PeerEndpoint> out;
    size_t start = 0;
    for (size_t number = 1; start < contents.size(); ++number) {
        const size_t newline = std::min(contents.find('\n', start), contents.size());
        const std::string_view line = trim(contents.substr(start, newline - start));
        // Moved on here, before the continue for blank lines, which would otherwise loop on the
        // same line for ever.
        start = newline + 1;
        if (line.empty()) {
            continue;
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.find_first_of(kWhitespace) != std::string_view::npos) {
            return Unexpected(where + "more than one endpoint");
        }
        auto read = readPeerEndpoint(line);
        if (!read) {
            return Unexpected(where + read.error());
        }
        if (read->host != "127.0.0.1" && read->host != "::1") {
            return Unexpected(where + "host " + quoted(std::string_view(read->host)) +
                              " is not 127.0.0.1 or [::1]");
        }
        if (std::find(out.begin(), out.end(), *read) == out.end()) {
            // Reached for new endpoints only, so repeats after the 64th are still accepted and the
            // 65th different one fails the file.
            if (out.size() == kMaxLocalPhoneEndpoints) {
                return Unexpected("more than " + std::to_string(kMaxLocalPhoneEndpoints) +
                                  " endpoints");
            }
            out.push_back(std::move(*read));
        }
    }
    if (out.empty()) {
        return Unexpected("no endpoint");
    }
    return out;
}

std::vector<PeerEndpoint> listedPeerEndpoints() {
    // A variable set to "" gives a non-null pointer, so the peers file is then not consulted.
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
    // Inserting an empty file sets the stream's failbit, but str() still returns "", which parses
    // to no phones.
    contents << file.rdbuf();
    return parsePeersFile(contents.str(), path);
}

namespace {

// Room for a few dozen lines of "127.0.0.1:65535"; anything longer is not ours.
constexpr size_t kMaxEndpointFileBytes = 1024;

std::vector<PeerEndpoint> localPhoneEndpoints() {
    const std::string path = localPhoneEndpointPath(std::getenv("XDG_RUNTIME_DIR"));
    if (path.empty()) {
        return {};
    }
    auto read = readLocalPhoneEndpointFile(path);
    if (!read) {
        linkLog(LogLevel::error, "ignoring " + path + ": " + read.error());
        return {};
    }
    return std::move(read).value();
}

}  // namespace

Expected<std::vector<PeerEndpoint>> readLocalPhoneEndpointFile(const std::string& path) {
    const auto contents = readPrivateFile(path, kMaxEndpointFileBytes);
    if (!contents) {
        // Depends on the exact word readPrivateFile gives for an absent file; if it changed there,
        // having no browser phones would be logged as an error.
        if (contents.error() == "missing") {
            return std::vector<PeerEndpoint>{};
        }
        return Unexpected(contents.error());
    }
    return readLocalPhoneEndpoints(*contents);
}

std::vector<PeerEndpoint> configuredPeerEndpoints() {
    std::vector<PeerEndpoint> out = listedPeerEndpoints();
    // The temporary vector lives until the loop ends, so moving its elements out is sound.
    for (auto& local : localPhoneEndpoints()) {
        if (std::find(out.begin(), out.end(), local) == out.end()) {
            out.push_back(std::move(local));
        }
    }
    return out;
}

}  // namespace lumivar
