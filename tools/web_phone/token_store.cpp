/*
 * Keeps the list of paired phones in a private file, one line each, and tells which phone a
 * presented token belongs to. issuePairingToken() makes a one-time token that lives in memory;
 * pair() spends it for a long-lived token, of which the store keeps just the SHA-256; phoneFor()
 * hashes what it is shown and looks for that hash. open() takes the file whole or refuses it.
 * pair() and revoke() change the map, write the file from it and put the map back when writing
 * fails. The one-time token's clock is steady and comes from the caller, apart from the wall clock
 * that dates a pairing.
 */
#include "tools/web_phone/token_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/system/private_file.h"
#include "shared/records/pairing_offer.h"

namespace lumivar::webphone {

namespace {

constexpr size_t kTokenBytes = 32;
// A line per phone of some 160 bytes: room for kMaxPhones with plenty to spare.
constexpr size_t kMaxFileBytes = 16 * 1024;

// Writes the random bytes in the URL-safe base64 alphabet without padding: 32 bytes are 256 bits,
// which make 42 characters of 6 bits and a 43rd for the last 4. Empty when there is no randomness
// to be had, which callers have to check.
std::string randomToken() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::array<unsigned char, kTokenBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return {};
    }
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const unsigned char byte : bytes) {
        // The low count bits are those not written yet, at most 12 here; older ones above them are
        // masked off by the 63. A first byte of 0x4D (01001101) writes 010011, which is 'T', and
        // leaves 01 for the next round.
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) {
        // The last 4 bits are moved up to fill a group of 6, with zeros below.
        out += kAlphabet[(bits << (6 - count)) & 63];
    }
    return out;
}

// Lowercase hex, two digits a byte: 0x3A becomes "3a". A plain hash without salt is enough because
// a token is 256 random bits, far too many to try out.
std::string hashOf(std::string_view token) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// CRYPTO_memcmp takes the same time wherever the texts differ. It reads a.size() bytes of both, so
// the sizes have to be compared first.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Uppercase digits are refused: hashes are compared as text, and hashOf() writes lowercase.
bool isHash(std::string_view text) {
    return text.size() == 2 * SHA256_DIGEST_LENGTH &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The next space-separated word of line, taken off it.
std::string_view takeWord(std::string_view& line) {
    // "phone-3 abc" gives "phone-3" and leaves "abc". Without a space the whole line is the word
    // and nothing is left; the second min() keeps the step over the space within the line.
    const size_t space = std::min(line.find(' '), line.size());
    const std::string_view word = line.substr(0, space);
    line.remove_prefix(std::min(space + 1, line.size()));
    return word;
}

struct Line {
    uint64_t number = 0;
    TokenStore::Kept kept;
};

// One line of the file: "phone-N HASH SECONDS NAME", or an earlier version's "phone-N HASH",
// whose phone was paired at written.
std::optional<Line> readLine(std::string_view text, TokenStore::WallClock::time_point written) {
    const std::string_view phone = takeWord(text);
    const std::string_view hash = takeWord(text);
    Line line;
    // isPhoneId() has to pass before the 6 characters of "phone-" are skipped. A number too large
    // for 64 bits makes from_chars() fail, and the line is refused.
    if (!isPhoneId(phone) || !isHash(hash) ||
        std::from_chars(phone.data() + 6, phone.data() + phone.size(), line.number).ec !=
            std::errc()) {
        return std::nullopt;
    }
    line.kept.hash = std::string(hash);
    if (text.empty()) {
        line.kept.name = std::string(kUnnamedPhone);
        line.kept.paired = written;
        return line;
    }
    const std::string_view seconds = takeWord(text);
    int64_t value = 0;
    const auto read = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
    constexpr int64_t kLatest = int64_t{1} << 40;  // as the control channel reads a time
    // The end pointer is checked as well, since from_chars() stops at the first character it can't
    // use and would take "12x" for 12. What is left of the line is the name, which may itself hold
    // spaces.
    if (read.ec != std::errc() || read.ptr != seconds.data() + seconds.size() || value < 0 ||
        value > kLatest || !isPhoneName(text)) {
        return std::nullopt;
    }
    line.kept.name = std::string(text);
    line.kept.paired = TokenStore::WallClock::time_point(std::chrono::seconds(value));
    return line;
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string phoneNameFromUserAgent(std::string_view userAgent) {
    // The most specific marks first: iOS browsers other than Safari name themselves (CriOS,
    // FxiOS, EdgiOS), and every Chromium-based browser says "Chrome" and "Safari" too.
    struct Mark {
        std::string_view mark;
        std::string_view name;
    };
    static constexpr Mark kBrowsers[] = {
        {"EdgA/", "Edge"},       {"EdgiOS/", "Edge"},
        {"Edg/", "Edge"},        {"SamsungBrowser/", "Samsung Internet"},
        {"OPR/", "Opera"},       {"FxiOS/", "Firefox"},
        {"Firefox/", "Firefox"}, {"CriOS/", "Chrome"},
        {"Chrome/", "Chrome"},   {"Safari/", "Safari"},
    };
    std::string device;
    // The device decides first, and a user agent with none of these three gets the unnamed phone
    // whatever its browser. One with "Android", "Mobile", "EdgA/" and "Chrome/" gives "Android
    // phone (Edge)", because "EdgA/" stands before "Chrome/" in the table.
    if (holds(userAgent, "iPhone")) {
        device = "iPhone";
    } else if (holds(userAgent, "iPad")) {
        device = "iPad";
    } else if (holds(userAgent, "Android")) {
        // Browsers on Android tablets leave "Mobile" out.
        device = holds(userAgent, "Mobile") ? "Android phone" : "Android tablet";
    } else {
        return std::string(kUnnamedPhone);
    }
    for (const Mark& browser : kBrowsers) {
        if (holds(userAgent, browser.mark)) {
            return device + " (" + std::string(browser.name) + ")";
        }
    }
    return device;
}

bool TokenStore::hasTokenForm(std::string_view text) {
    // The namespace is spelled out because the bare name would find this method and call itself.
    return lumivar::webphone::hasTokenForm(text);
}

Expected<TokenStore> TokenStore::open(std::filesystem::path path) {
    TokenStore store(std::move(path));
    const auto contents = readPrivateFile(store.path_, kMaxFileBytes);
    if (!contents) {
        // No file yet means no phone paired yet. Other failures are passed on: an empty store in
        // their place would overwrite the list at the next save.
        if (contents.error() == "missing") {
            return store;
        }
        return Unexpected(store.path_.string() + ": " + contents.error());
    }
    // A phone of an earlier version's file was paired no later than the file's last change.
    std::error_code noTime;
    // The error code form doesn't throw; without a time, now stands in. The file's clock is
    // converted to the wall clock and cut to whole seconds, the precision the file keeps.
    const auto changed = std::filesystem::last_write_time(store.path_, noTime);
    const auto written =
        noTime ? WallClock::now()
               : std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(changed));
    // One bad line refuses the whole file. Skipping it would lose that phone for good, as save()
    // writes the file anew from the map.
    const Unexpected refused(store.path_.string() + ": not a token list");
    std::string_view rest = *contents;
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            return refused;  // cut short: a line of ours always ends
        }
        const auto line = readLine(rest.substr(0, newline), written);
        rest.remove_prefix(newline + 1);
        // A number that comes twice is refused too, for the second line would replace the first
        // phone's hash.
        if (!line || store.phones_.size() >= kMaxPhones || store.phones_.contains(line->number)) {
            return refused;
        }
        // New numbers go above the highest one read: with phone-2 and phone-5 in the file, the
        // gaps at 3 and 4 aren't filled.
        store.nextPhone_ = std::max(store.nextPhone_, line->number + 1);
        store.phones_[line->number] = line->kept;
    }
    return store;
}

// The moment of expiry itself no longer counts, the same bound as in pair().
bool TokenStore::pairing(Clock::time_point now) const {
    return !pairingToken_.empty() && now < pairingExpires_;
}

void TokenStore::endPairing() {
    pairingToken_.clear();
}

// Replaces an earlier token, so at most one can be used at a time. If no random bytes were to be
// had the token is empty, and pairing() says false.
std::string TokenStore::issuePairingToken(Clock::time_point now) {
    pairingToken_ = randomToken();
    pairingExpires_ = now + kPairingLifetime;
    return pairingToken_;
}

Expected<TokenStore::Paired> TokenStore::pair(std::string_view pairingToken, Clock::time_point now,
                                              const std::string& name,
                                              WallClock::time_point pairedAt) {
    // A wrong token doesn't use up the right one, which stays good until it expires. The test for
    // an empty pairingToken_ covers the time when no pairing is on.
    if (!hasTokenForm(pairingToken) || pairingToken_.empty() ||
        !sameText(pairingToken, pairingToken_)) {
        return Unexpected("not the pairing token");
    }
    if (now >= pairingExpires_) {
        pairingToken_.clear();
        return Unexpected("the pairing token has expired");
    }
    // The pairing token is kept here, so it still works within its lifetime once a phone has been
    // revoked.
    if (phones_.size() >= kMaxPhones) {
        return Unexpected("already " + std::to_string(kMaxPhones) + " phones paired");
    }
    const uint64_t number = nextPhone_;
    Paired paired{"phone-" + std::to_string(number), randomToken()};
    if (paired.token.empty()) {
        return Unexpected("no random bytes");
    }
    // A name that isPhoneName() refuses must not reach the file: readLine() would refuse its line,
    // and open() the whole list with it. The time is cut to seconds so that it equals what a later
    // open() reads back.
    phones_[number] = {hashOf(paired.token), isPhoneName(name) ? name : std::string(kUnnamedPhone),
                       std::chrono::floor<std::chrono::seconds>(pairedAt)};
    if (auto saved = save(); !saved) {
        // Without its line in the file the phone would be unknown after a restart. The number and
        // the pairing token aren't used up, so the caller can try again.
        phones_.erase(number);
        return Unexpected(std::move(saved).error());
    }
    ++nextPhone_;
    // Spent only once the phone is saved. The token in paired leaves the store here and can't be
    // had again, since the hash alone is kept.
    pairingToken_.clear();
    return paired;
}

std::optional<std::string> TokenStore::phoneFor(std::string_view token) const {
    // Text that can't be a token is turned away before any hashing.
    if (!hasTokenForm(token)) {
        return std::nullopt;
    }
    const std::string hash = hashOf(token);
    std::optional<std::string> found;
    // Every entry is compared, so that the time taken says nothing about which one matched.
    for (const auto& [number, kept] : phones_) {
        if (sameText(hash, kept.hash)) {
            found = "phone-" + std::to_string(number);
        }
    }
    return found;
}

std::vector<PairedPhone> TokenStore::phones() const {
    std::vector<PairedPhone> out;
    for (const auto& [number, kept] : phones_) {
        // The hash stays behind; callers get the id, the name and the time of pairing.
        out.push_back({"phone-" + std::to_string(number), kept.name, kept.paired, false});
    }
    return out;
}

Expected<void> TokenStore::revoke(const std::string& phone) {
    uint64_t number = 0;
    // isPhoneId() comes first, so that text shorter than the prefix isn't read past its end.
    // "phone-7" gives 7; a number over 64 bits counts as not paired.
    const bool named =
        isPhoneId(phone) &&
        std::from_chars(phone.data() + 6, phone.data() + phone.size(), number).ec == std::errc();
    const auto found = named ? phones_.find(number) : phones_.end();
    if (found == phones_.end()) {
        return Unexpected(phone + " is not paired");
    }
    // Copied before the erase, which ends the iterator; the copy is what goes back if saving
    // fails.
    const Kept kept = found->second;
    phones_.erase(found);
    auto saved = save();
    if (!saved) {
        // Otherwise the phone would be refused now and accepted again after a restart, from the
        // line still in the file.
        phones_[number] = kept;
    }
    return saved;
}

// Writes all phones each time, in the form readLine() takes apart: "phone-3 HASH 1700000000 iPhone
// (Safari)". The name comes last because it may hold spaces, and the final newline is required, as
// open() takes a line without one for a file cut short.
Expected<void> TokenStore::save() const {
    std::string text;
    for (const auto& [number, kept] : phones_) {
        text += "phone-" + std::to_string(number) + " " + kept.hash + " " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(kept.paired.time_since_epoch())
                        .count()) +
                " " + kept.name + "\n";
    }
    return writePrivateFile(path_, text);
}

}  // namespace lumivar::webphone
