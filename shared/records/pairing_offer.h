// The browser phone's current pairing offer as the companion app shows it: the page's URL with
// the one-time token, the certificate's fingerprint and when the token expires. lumivar-web-phone
// writes it to $XDG_RUNTIME_DIR/lumivar/web-phone.pairing (0600 in a 0700 folder), replaces it
// with each new token and removes it when it stops; the app reads it only while it is private to
// this user, small and well formed, since whoever could write it would choose the page the
// user's phone opens. The file is three lines:
//   url https://ADDRESS:PORT/#token=TOKEN
//   fingerprint AB:CD:...        (SHA-256 of the certificate, upper-case hex pairs)
//   expires SECONDS              (Unix time, UTC)
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system/expected.h"

namespace lumivar::webphone {

struct PairingOffer {
    std::string url;
    std::string fingerprint;
    std::chrono::system_clock::time_point expires;

    bool operator==(const PairingOffer&) const = default;
};

// The largest pairing file read: the three lines take a few hundred bytes.
inline constexpr size_t kMaxPairingFileBytes = 1024;

// The form of a token as the browser phone's service makes it, one-time or a phone's own: 32
// random bytes in base64url. Checked here, so that the app reading the file needs no TLS library.
[[nodiscard]] bool hasTokenForm(std::string_view text);

// Where the pairing file is, given XDG_RUNTIME_DIR; empty when that is unset or not absolute.
[[nodiscard]] std::filesystem::path pairingOfferPath(const char* xdgRuntimeDir);

// The file's text for offer.
[[nodiscard]] std::string formatPairingOffer(const PairingOffer& offer);

// The offer in text, or why it is none ("no url line", "expired", ...): the three lines, each
// once, an https URL carrying a token, a fingerprint of 32 hex pairs, an expiry after now.
[[nodiscard]] Expected<PairingOffer> parsePairingOffer(std::string_view text,
                                                       std::chrono::system_clock::time_point now);

// The offer in the file at path: read as a private file (this user's, no access for others, at
// most kMaxPairingFileBytes), then parsed as above.
[[nodiscard]] Expected<PairingOffer> readPairingOffer(const std::filesystem::path& path,
                                                      std::chrono::system_clock::time_point now);

// Writes offer to path as a private file; replaces what was there.
[[nodiscard]] Expected<void> writePairingOffer(const std::filesystem::path& path,
                                               const PairingOffer& offer);

}  // namespace lumivar::webphone
