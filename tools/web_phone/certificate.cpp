/*
 * Makes, stores and reads back a self-signed TLS certificate and its P-256 key with OpenSSL.
 * Loading tries the pair on disk first and, when that fails for whatever reason, makes a pair in
 * memory and writes both files. Pairs made and pairs read both go through describe, so their
 * fingerprint, key hash and PEM text come about in the same way. Failures travel back as an
 * Unexpected with a text, which loading prints if there were files to replace.
 */
#include "tools/web_phone/certificate.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <asio/ip/address.hpp>

#include "platform/system/private_file.h"

namespace lumivar::webphone {

namespace {

// One deleter with an overload for each OpenSSL type, so the aliases below free their object on
// every early return.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using X509Ptr = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;
using Extension = std::unique_ptr<X509_EXTENSION, Free>;

// A browser takes a server certificate for at most 825 days (Apple's rule); a new one is made
// when this one has run out.
constexpr long kValidDays = 825;
// Certificates and keys are a few hundred bytes; anything much larger is not ours.
constexpr size_t kMaxPemBytes = 64 * 1024;

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before the BIO is
// freed. A BIO with nothing in it gives an empty string.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The certificate stands as both issuer and subject, as it signs itself. The value is in OpenSSL's
// configuration syntax, where commas part the items, as in "critical,CA:FALSE". X509_add_ext
// stores a copy at the end of the list (-1), so the local extension is still freed here.
bool addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Puts a colon before each byte but the first: 0x0A 0xFF becomes "0A:FF". A 32-byte digest gives
// 32 * 3 - 1 = 95 characters.
std::string hexPairs(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t index = 0; index < size; ++index) {
        if (index) {
            out += ':';
        }
        out += kDigits[bytes[index] >> 4];
        out += kDigits[bytes[index] & 15];
    }
    return out;
}

// The fingerprints and PEM text of a certificate and its key.
std::optional<Certificate> describe(X509* certificate, EVP_PKEY* key) {
    Certificate out;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &digestSize) != 1) {
        return std::nullopt;
    }
    out.fingerprint = hexPairs(digest.data(), digestSize);

    // With a null pointer passed in, i2d_PUBKEY allocates the buffer itself, and it must be
    // released with OPENSSL_free once hashed.
    unsigned char* der = nullptr;
    const int derSize = i2d_PUBKEY(key, &der);
    if (derSize <= 0) {
        return std::nullopt;
    }
    std::array<unsigned char, SHA256_DIGEST_LENGTH> keyHash{};
    SHA256(der, static_cast<size_t>(derSize), keyHash.data());
    OPENSSL_free(der);
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make (32 + 2) / 3 =
    // 11 groups, so 44 characters. The extra byte holds the NUL that EVP_EncodeBlock writes, which
    // lets the buffer be read as a C string below.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
    EVP_EncodeBlock(base64.data(), keyHash.data(), SHA256_DIGEST_LENGTH);
    out.publicKeyHash = reinterpret_cast<const char*>(base64.data());

    const Bio certificateText(BIO_new(BIO_s_mem()));
    const Bio keyText(BIO_new(BIO_s_mem()));
    if (!certificateText || !keyText ||
        PEM_write_bio_X509(certificateText.get(), certificate) != 1 ||
        PEM_write_bio_PrivateKey(keyText.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    out.certificatePem = bioText(certificateText.get());
    out.privateKeyPem = bioText(keyText.get());
    return out;
}

}  // namespace

CertificateFiles certificateFiles(const std::filesystem::path& folder) {
    return {folder / "certificate.pem", folder / "private-key.pem"};
}

Expected<Certificate> makeCertificate(const std::vector<std::string>& names) {
    const Unexpected failed("OpenSSL cannot make the certificate");
    const Key key(EVP_EC_gen("P-256"));
    const X509Ptr certificate(X509_new());
    if (!key || !certificate) {
        return failed;
    }
    std::array<unsigned char, 16> serial{};
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) {
        return failed;
    }
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    const bool serialSet =
        number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
    // Freed before the checks so that no return below leaks it; BN_free accepts null.
    BN_free(number);
    // The version field counts from zero, so 2 means X.509 v3, which extensions need. The start
    // lies an hour back, so a client whose clock is a little slow does not find the certificate
    // not yet valid.
    if (!serialSet || X509_set_version(certificate.get(), 2) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidDays * 24 * 60 * 60) ||
        X509_set_pubkey(certificate.get(), key.get()) != 1) {
        return failed;
    }
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const std::string common = "Lumivar browser phone";
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
    // The name is copied into the issuer field, so this must come after the CN entry was added.
    // Equal subject and issuer mark the certificate as self-signed.
    X509_set_issuer_name(certificate.get(), subject);

    std::string alternatives;
    for (const auto& name : names) {
        // A comma would end the entry in the extension's value and let the rest of the name be
        // parsed as another one, so such names are left out, as are empty ones.
        if (name.empty() || name.find_first_of(",\n") != std::string::npos) {
            continue;
        }
        asio::error_code notAddress;
        (void)asio::ip::make_address(name, notAddress);
        alternatives +=
            (alternatives.empty() ? "" : ",") + std::string(notAddress ? "DNS:" : "IP:") + name;
    }
    // Fails when no name was usable, rather than making a certificate that names nothing. Signing
    // comes last because the signature covers the extensions; X509_sign returns the signature's
    // size, so zero or less is a failure.
    if (alternatives.empty() ||
        !addExtension(certificate.get(), NID_subject_alt_name, alternatives) ||
        !addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
        return failed;
    }
    auto out = describe(certificate.get(), key.get());
    if (!out) {
        return failed;
    }
    return std::move(*out);
}

// The checks run from file to PEM to key match to expiry, and the first that fails gives the
// reason returned.
Expected<Certificate> readCertificate(const CertificateFiles& files) {
    const auto certificateText = readPrivateFile(files.certificate, kMaxPemBytes);
    if (!certificateText) {
        return Unexpected(files.certificate.string() + " " + certificateText.error());
    }
    const auto keyText = readPrivateFile(files.privateKey, kMaxPemBytes);
    if (!keyText) {
        return Unexpected(files.privateKey.string() + " " + keyText.error());
    }
    // These BIOs read the texts in place without copying them, so certificateText and keyText must
    // outlive them.
    const Bio certificateBio(
        BIO_new_mem_buf(certificateText->data(), int(certificateText->size())));
    const Bio keyBio(BIO_new_mem_buf(keyText->data(), int(keyText->size())));
    const X509Ptr certificate(
        certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                       : nullptr);
    const Key key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                         : nullptr);
    if (!certificate || !key) {
        return Unexpected("the certificate or its key is not PEM");
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        return Unexpected("the key is not the certificate's");
    }
    // X509_cmp_current_time gives a negative number for a time that has passed and 0 when it
    // cannot read the time, so an unreadable date counts as expired too.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0) {
        return Unexpected("the certificate has expired");
    }
    auto out = describe(certificate.get(), key.get());
    if (!out) {
        return Unexpected("OpenSSL cannot read the certificate");
    }
    return std::move(*out);
}

Expected<Certificate> loadOrMakeCertificate(const CertificateFiles& files,
                                            const std::vector<std::string>& names) {
    auto kept = readCertificate(files);
    if (kept) {
        return kept;
    }
    std::error_code ignored;
    // The files' presence decides only whether the reason is printed: a first start with neither
    // file stays silent, and a new pair is made in both cases.
    if (std::filesystem::exists(files.certificate, ignored) ||
        std::filesystem::exists(files.privateKey, ignored)) {
        std::cerr << "lumivar-web-phone: making a new certificate: " << kept.error() << std::endl;
    }
    return makeAndKeepCertificate(files, names);
}

Expected<Certificate> makeAndKeepCertificate(const CertificateFiles& files,
                                             const std::vector<std::string>& names) {
    auto made = makeCertificate(names);
    if (!made) {
        return made;
    }
    // The key first: a certificate without its key is replaced on the next start anyway.
    if (auto written = writePrivateFile(files.privateKey, made->privateKeyPem); !written) {
        return Unexpected(std::move(written).error());
    }
    // A failure here leaves the new key beside an old certificate or none. readCertificate refuses
    // both states, so the next load starts over.
    if (auto written = writePrivateFile(files.certificate, made->certificatePem); !written) {
        return Unexpected(std::move(written).error());
    }
    return made;
}

std::vector<std::string> certificateAddresses(const Certificate& certificate) {
    std::vector<std::string> out;
    const Bio bio(BIO_new_mem_buf(certificate.certificatePem.data(),
                                  static_cast<int>(certificate.certificatePem.size())));
    const X509Ptr read(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!read) {
        return out;
    }
    // The list is a fresh allocation, or null when the certificate has no such extension. It is
    // held by a plain pointer, so a return added inside the loop would have to free it.
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(read.get(), NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) {
        return out;
    }
    for (int index = 0; index < sk_GENERAL_NAME_num(names); ++index) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, index);
        if (name->type != GEN_IPADD) {
            continue;
        }
        const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
        const int size = ASN1_STRING_length(bytes);
        const unsigned char* data = ASN1_STRING_get0_data(bytes);
        if (size == 4) {
            out.push_back(asio::ip::address_v4({data[0], data[1], data[2], data[3]}).to_string());
        } else if (size == 16) {
            asio::ip::address_v6::bytes_type v6{};
            std::copy(data, data + 16, v6.begin());
            out.push_back(asio::ip::address_v6(v6).to_string());
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

}  // namespace lumivar::webphone
