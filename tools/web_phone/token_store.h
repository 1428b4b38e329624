// Pairing tokens of the browser phone. A one-time pairing token, shown in the URL the service
// prints (and later in a QR code), lets one page pair within a few minutes; the page gets a
// long-lived token of its own for that phone, which it keeps and shows at every connection.
// Only SHA-256 hashes of the long-lived tokens are kept, in a 0600 file; tokens are compared in
// constant time. Tokens are 32 random bytes in base64url (43 characters); any other text is
// refused before it is looked at further. Used on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/expected.h"

namespace lumivar::webphone {

class TokenStore {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kPairingLifetime{5};
    // The most phones kept; pairing another is refused until one is revoked.
    static constexpr size_t kMaxPhones = 32;

    // The store kept at path (none there yet: empty). Why not when the file is there but not
    // private to this user or cannot be read.
    [[nodiscard]] static Expected<TokenStore> open(std::filesystem::path path);

    // A new one-time token valid until now + kPairingLifetime; it replaces any earlier one.
    [[nodiscard]] std::string issuePairingToken(Clock::time_point now);

    struct Paired {
        std::string phone;  // "phone-1", "phone-2", ...
        std::string token;  // long-lived, given once to the page
    };
    // Takes the one-time token: when it matches and has not expired, it is used up and a new
    // phone is paired and kept. Why not when the token is wrong, used or expired, or the store
    // cannot be written.
    [[nodiscard]] Expected<Paired> pair(std::string_view pairingToken, Clock::time_point now);

    // The phone whose long-lived token this is; none for any other text.
    [[nodiscard]] std::optional<std::string> phoneFor(std::string_view token) const;

    // Forgets the phone; its token no longer opens anything. Why not when it was not paired or
    // the store cannot be written.
    [[nodiscard]] Expected<void> revoke(const std::string& phone);

    // Whether text has the form of a token (43 characters of base64url).
    [[nodiscard]] static bool hasTokenForm(std::string_view text);

  private:
    explicit TokenStore(std::filesystem::path path) : path_(std::move(path)) {}
    [[nodiscard]] Expected<void> save() const;

    std::filesystem::path path_;
    std::map<std::string, std::string> hashes_;  // phone -> hex SHA-256 of its token
    uint64_t nextPhone_ = 1;
    std::string pairingToken_;
    Clock::time_point pairingExpires_{};
};

}  // namespace lumivar::webphone
