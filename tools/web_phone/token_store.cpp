#include "tools/web_phone/token_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/system/private_file.h"
#include "shared/records/pairing_offer.h"

namespace lumivar::webphone {

namespace {

constexpr size_t kTokenBytes = 32;
// A line per phone of some 80 bytes: room for kMaxPhones with plenty to spare.
constexpr size_t kMaxFileBytes = 16 * 1024;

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
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) {
        out += kAlphabet[(bits << (6 - count)) & 63];
    }
    return out;
}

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

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool TokenStore::hasTokenForm(std::string_view text) {
    return lumivar::webphone::hasTokenForm(text);
}

Expected<TokenStore> TokenStore::open(std::filesystem::path path) {
    TokenStore store(std::move(path));
    const auto contents = readPrivateFile(store.path_, kMaxFileBytes);
    if (!contents) {
        if (contents.error() == "missing") {
            return store;
        }
        return Unexpected(store.path_.string() + ": " + contents.error());
    }
    // Lines "phone-N <64 hex digits>"; anything else is refused as a whole rather than guessed.
    std::istringstream lines(*contents);
    std::string phone;
    std::string hash;
    while (lines >> phone >> hash) {
        uint64_t number = 0;
        const bool named =
            phone.rfind("phone-", 0) == 0 &&
            std::from_chars(phone.data() + 6, phone.data() + phone.size(), number).ptr ==
                phone.data() + phone.size();
        const bool hashed = hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
                                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                            });
        if (!named || !hashed || store.hashes_.size() >= kMaxPhones) {
            return Unexpected(store.path_.string() + ": not a token list");
        }
        store.hashes_[phone] = hash;
        store.nextPhone_ = std::max(store.nextPhone_, number + 1);
    }
    if (!lines.eof()) {
        return Unexpected(store.path_.string() + ": not a token list");
    }
    return store;
}

std::string TokenStore::issuePairingToken(Clock::time_point now) {
    pairingToken_ = randomToken();
    pairingExpires_ = now + kPairingLifetime;
    return pairingToken_;
}

Expected<TokenStore::Paired> TokenStore::pair(std::string_view pairingToken,
                                              Clock::time_point now) {
    if (!hasTokenForm(pairingToken) || pairingToken_.empty() ||
        !sameText(pairingToken, pairingToken_)) {
        return Unexpected("not the pairing token");
    }
    if (now >= pairingExpires_) {
        pairingToken_.clear();
        return Unexpected("the pairing token has expired");
    }
    if (hashes_.size() >= kMaxPhones) {
        return Unexpected("already " + std::to_string(kMaxPhones) + " phones paired");
    }
    Paired paired{"phone-" + std::to_string(nextPhone_), randomToken()};
    if (paired.token.empty()) {
        return Unexpected("no random bytes");
    }
    hashes_[paired.phone] = hashOf(paired.token);
    if (auto saved = save(); !saved) {
        hashes_.erase(paired.phone);
        return Unexpected(std::move(saved).error());
    }
    ++nextPhone_;
    pairingToken_.clear();
    return paired;
}

std::optional<std::string> TokenStore::phoneFor(std::string_view token) const {
    if (!hasTokenForm(token)) {
        return std::nullopt;
    }
    const std::string hash = hashOf(token);
    std::optional<std::string> found;
    // Every entry is compared, so that the time taken says nothing about which one matched.
    for (const auto& [phone, kept] : hashes_) {
        if (sameText(hash, kept)) {
            found = phone;
        }
    }
    return found;
}

Expected<void> TokenStore::revoke(const std::string& phone) {
    const auto found = hashes_.find(phone);
    if (found == hashes_.end()) {
        return Unexpected(phone + " is not paired");
    }
    const std::string hash = found->second;
    hashes_.erase(found);
    auto saved = save();
    if (!saved) {
        hashes_[phone] = hash;
    }
    return saved;
}

Expected<void> TokenStore::save() const {
    std::string text;
    for (const auto& [phone, hash] : hashes_) {
        text += phone + " " + hash + "\n";
    }
    return writePrivateFile(path_, text);
}

}  // namespace lumivar::webphone
