/*
 * Writes and reads a pairing offer: a small text of key and value lines holding an https url with
 * a token, a fingerprint and an expiry time. Reading loads the file up to a size limit, splits it
 * into lines, checks the form of each value and compares the expiry with the time the caller
 * passes in; the first problem found is returned as the error. Writing formats the offer as given,
 * since the checks belong to the reading side.
 */
#include "shared/records/pairing_offer.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/system/private_file.h"

namespace lumivar::webphone {

namespace {

// "https://" host ":" port "/#token=" and a token; the longest host is a bracketed IPv6 address.
constexpr size_t kMaxUrlBytes = 128;
constexpr std::string_view kTokenMark = "/#token=";

bool isPrintable(std::string_view text) {
    for (const char c : text) {
        // A space is refused too. Bytes from 0x80 up fail either way: they are negative where char
        // is signed and above '~' where it is not.
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

Expected<void> checkUrl(std::string_view url) {
    if (url.size() > kMaxUrlBytes || !isPrintable(url)) {
        return Unexpected("url is not a short printable text");
    }
    if (!url.starts_with("https://")) {
        return Unexpected("url is not https");
    }
    const size_t mark = url.find(kTokenMark);
    if (mark == std::string_view::npos || mark <= std::string_view("https://").size()) {
        return Unexpected("url has no token");
    }
    // The rest of the url must be the token, so nothing may follow it.
    if (!hasTokenForm(url.substr(mark + kTokenMark.size()))) {
        return Unexpected("url's token is not a token");
    }
    return {};
}

bool isFingerprint(std::string_view text) {
    constexpr size_t kPairs = 32;  // SHA-256
    // Each pair takes two digits and a colon except the last, which has no colon: 32 * 3 - 1 = 95.
    if (text.size() != kPairs * 3 - 1) {
        return false;
    }
    // Every third character, at 2, 5, 8 and so on, is a colon; the others are hex digits, in upper
    // case only.
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const bool ok =
            index % 3 == 2 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool hasTokenForm(std::string_view text) {
    constexpr size_t kTokenLength = 43;  // 32 bytes in base64url without padding
    // 256 bits at 6 bits a character need 43 characters.
    if (text.size() != kTokenLength) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::filesystem::path pairingOfferPath(const char* xdgRuntimeDir) {
    // An unset or relative directory gives an empty path, which the caller has to check for.
    if (!xdgRuntimeDir || xdgRuntimeDir[0] != '/') {
        return {};
    }
    return std::filesystem::path(xdgRuntimeDir) / "lumivar" / "web-phone.pairing";
}

std::string formatPairingOffer(const PairingOffer& offer) {
    // Fractions of a second are cut off, so an offer read back may expire up to a second earlier
    // than the one written.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(offer.expires.time_since_epoch()).count();
    return "url " + offer.url + "\nfingerprint " + offer.fingerprint + "\nexpires " +
           std::to_string(seconds) + "\n";
}

Expected<PairingOffer> parsePairingOffer(std::string_view text,
                                         std::chrono::system_clock::time_point now) {
    std::optional<std::string_view> url;
    std::optional<std::string_view> fingerprint;
    std::optional<std::string_view> expires;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a final newline end is npos, and npos + 1 would wrap to 0 and leave the loop
        // running forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        const size_t space = line.find(' ');
        // A line without a space is all key. Its value is empty but counts as given, so it fails
        // later in the check of that value.
        const std::string_view key = line.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        std::optional<std::string_view>* slot = key == "url"           ? &url
                                                : key == "fingerprint" ? &fingerprint
                                                : key == "expires"     ? &expires
                                                                       : nullptr;
        if (!slot) {
            return Unexpected("unknown line");
        }
        // Refusing a repeat means that neither the first nor the last line silently wins.
        if (slot->has_value()) {
            return Unexpected(std::string(key) + " given twice");
        }
        *slot = value;
    }
    if (!url || !fingerprint || !expires) {
        return Unexpected(!url           ? "no url line"
                          : !fingerprint ? "no fingerprint line"
                                         : "no expires line");
    }
    if (auto checked = checkUrl(*url); !checked) {
        return Unexpected(checked.error());
    }
    if (!isFingerprint(*fingerprint)) {
        return Unexpected("fingerprint is not 32 hex pairs");
    }
    int64_t seconds = 0;
    const auto read = std::from_chars(expires->data(), expires->data() + expires->size(), seconds);
    // from_chars stops at the first character it cannot use, so "12x" reads as 12 and only the end
    // pointer reveals the rest. Overflow and empty text are reported in ec.
    if (read.ec != std::errc() || read.ptr != expires->data() + expires->size() || seconds < 0) {
        return Unexpected("expires is not a time");
    }
    PairingOffer offer;
    // The views point into the caller's text, so the offer takes copies.
    offer.url = std::string(*url);
    offer.fingerprint = std::string(*fingerprint);
    offer.expires = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    // An offer is already expired at the very second it names.
    if (offer.expires <= now) {
        return Unexpected("expired");
    }
    return offer;
}

Expected<PairingOffer> readPairingOffer(const std::filesystem::path& path,
                                        std::chrono::system_clock::time_point now) {
    const auto text = readPrivateFile(path, kMaxPairingFileBytes);
    if (!text) {
        return Unexpected(text.error());
    }
    return parsePairingOffer(*text, now);
}

Expected<void> writePairingOffer(const std::filesystem::path& path, const PairingOffer& offer) {
    return writePrivateFile(path, formatPairingOffer(offer));
}

}  // namespace lumivar::webphone
