// The browser phone's TLS certificate: made for this computer on first start (an ECDSA P-256
// key, self-signed, naming 127.0.0.1, the computer's LAN addresses and HOSTNAME.local), kept in
// the user's config folder (the key 0600) and reused on later starts. A pair that cannot be read
// back, or whose key does not match, is made again. The phone's user checks the fingerprint the
// service prints against the one the page shows; tests trust the key by its SPKI hash.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/expected.h"

namespace lumivar::webphone {

struct Certificate {
    std::string certificatePem;
    std::string privateKeyPem;
    // SHA-256 of the DER certificate, upper-case hex pairs joined by ':'.
    std::string fingerprint;
    // Base64 of the SHA-256 of the DER SubjectPublicKeyInfo (what browsers pin a key by).
    std::string publicKeyHash;
};

struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};

// The files in folder ($XDG_CONFIG_HOME/lumivar/web-phone).
[[nodiscard]] CertificateFiles certificateFiles(const std::filesystem::path& folder);

// A new self-signed certificate for these names: IP addresses become IP entries, the rest DNS
// entries of its subject alternative names. Why not when OpenSSL fails.
[[nodiscard]] Expected<Certificate> makeCertificate(const std::vector<std::string>& names);

// The pair in files, when both read back as PEM and the key is the certificate's; else why not.
[[nodiscard]] Expected<Certificate> readCertificate(const CertificateFiles& files);

// A new pair for these names, written to files in place of what was there. Why not when it
// cannot be made or written.
[[nodiscard]] Expected<Certificate> makeAndKeepCertificate(const CertificateFiles& files,
                                                           const std::vector<std::string>& names);

// The IP addresses the certificate names (its IP subject alternative names), as text.
[[nodiscard]] std::vector<std::string> certificateAddresses(const Certificate& certificate);

// The kept pair, or a new one written in its place (logged with the reason when one was there
// but could not be used). Why not when no pair can be made or written.
[[nodiscard]] Expected<Certificate> loadOrMakeCertificate(const CertificateFiles& files,
                                                          const std::vector<std::string>& names);

}  // namespace lumivar::webphone
