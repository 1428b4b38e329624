// Pairing tokens of the browser phone. A one-time pairing token, shown in the URL the service
// offers (and in the app's QR code), lets one page pair within a few minutes; the page gets a
// long-lived token of its own for that phone, which it keeps and shows at every connection.
// Only SHA-256 hashes of the long-lived tokens are kept, in a 0600 file, with each phone's name
// (made from its browser) and when it was paired; tokens are compared in constant time. Tokens
// are 32 random bytes in base64url (43 characters); any other text is refused before it is
// looked at further. Used on one thread.
//
// The file has one phone per line, "phone-N HASH SECONDS NAME" (SECONDS: when it was paired,
// Unix time; NAME: the rest of the line). Lines "phone-N HASH", as earlier versions wrote them,
// are read as phones named "Browser Phone" paired when the file was last written. A file with
// any other line is refused as a whole rather than guessed at.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/expected.h"
#include "shared/records/web_phone_control.h"

namespace lumivar::webphone {

// The name a phone is given from its browser's User-Agent: the kind of device and the browser,
// e.g. "iPhone (Safari)" or "Android phone (Chrome)"; "Browser Phone" where the device is none
// of those known. Always a name isPhoneName accepts.
[[nodiscard]] std::string phoneNameFromUserAgent(std::string_view userAgent);

// The name of a phone paired before names were kept.
inline constexpr std::string_view kUnnamedPhone = "Browser Phone";

class TokenStore {
  public:
    using Clock = std::chrono::steady_clock;
    using WallClock = std::chrono::system_clock;
    static constexpr std::chrono::minutes kPairingLifetime{5};
    // The most phones kept; pairing another is refused until one is revoked.
    static constexpr size_t kMaxPhones = kMaxPairedPhones;

    // The store kept at path (none there yet: empty). Why not when the file is there but not
    // private to this user, cannot be read or holds a line that is not a phone.
    [[nodiscard]] static Expected<TokenStore> open(std::filesystem::path path);

    // A new one-time token valid until now + kPairingLifetime; it replaces any earlier one.
    [[nodiscard]] std::string issuePairingToken(Clock::time_point now);
    // Whether a one-time token is on offer at now.
    [[nodiscard]] bool pairing(Clock::time_point now) const;
    // The one-time token no longer pairs.
    void endPairing();

    struct Paired {
        std::string phone;  // "phone-1", "phone-2", ...
        std::string token;  // long-lived, given once to the page
    };
    // Takes the one-time token: when it matches and has not expired, it is used up and a new
    // phone, named name (kUnnamedPhone when that cannot be shown) and paired at pairedAt, is
    // kept. Why not when the token is wrong, used or expired, the store is full or cannot be
    // written.
    [[nodiscard]] Expected<Paired> pair(std::string_view pairingToken, Clock::time_point now,
                                        const std::string& name = std::string(kUnnamedPhone),
                                        WallClock::time_point pairedAt = WallClock::now());

    // The phone whose long-lived token this is; none for any other text.
    [[nodiscard]] std::optional<std::string> phoneFor(std::string_view token) const;

    // The paired phones in the order they were paired (connected left false).
    [[nodiscard]] std::vector<PairedPhone> phones() const;

    // Forgets the phone; its token no longer opens anything. Why not when it was not paired or
    // the store cannot be written.
    [[nodiscard]] Expected<void> revoke(const std::string& phone);

    // Whether text has the form of a token (43 characters of base64url).
    [[nodiscard]] static bool hasTokenForm(std::string_view text);

    // One phone as kept.
    struct Kept {
        std::string hash;  // hex SHA-256 of its token
        std::string name;
        WallClock::time_point paired;
    };

  private:
    explicit TokenStore(std::filesystem::path path) : path_(std::move(path)) {}
    [[nodiscard]] Expected<void> save() const;

    std::filesystem::path path_;
    std::map<uint64_t, Kept> phones_;  // by N of "phone-N", which is the order of pairing
    uint64_t nextPhone_ = 1;
    std::string pairingToken_;
    Clock::time_point pairingExpires_{};
};

}  // namespace lumivar::webphone
