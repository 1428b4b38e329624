/*
 * Checks the certificate functions against real files in temporary folders. One test makes a pair,
 * looks at its names, file mode and hash lengths, and loads it again to see that it is kept. The
 * other spoils a good pair in several ways and expects each to be refused by reading and replaced
 * by loading.
 */
#include "tools/web_phone/certificate.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/system/system_log.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar::webphone {
namespace {

namespace fs = std::filesystem;

// The subject alternative names as OpenSSL prints them ("IP Address:127.0.0.1, DNS:x.local").
std::string alternativeNames(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate) {
        return {};
    }
    std::string out;
    // The search starts after index -1, so at the first extension. A negative result means there
    // is none, and the returned text stays empty.
    const int at = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1);
    if (X509_EXTENSION* extension = at >= 0 ? X509_get_ext(certificate, at) : nullptr) {
        BIO* text = BIO_new(BIO_s_mem());
        X509V3_EXT_print(text, extension, 0, 0);
        char* data = nullptr;
        const long size = BIO_get_mem_data(text, &data);
        out.assign(data, static_cast<size_t>(size));
        BIO_free(text);
    }
    X509_free(certificate);
    return out;
}

TEST(Certificate, MadeOnceForTheComputersNamesWithAPrivateKeyAndReusedAfterwards) {
    testing::TemporaryFolder folder("certificate");
    const auto files = certificateFiles(folder / "web-phone");
    const auto made = loadOrMakeCertificate(files, {"127.0.0.1", "192.168.1.20", "desk.local"});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(alternativeNames(made->certificatePem),
              "IP Address:127.0.0.1, IP Address:192.168.1.20, DNS:desk.local");
    // The mask leaves the permission bits, which must be exactly 0600.
    EXPECT_EQ(fs::status(files.privateKey).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(certificateAddresses(*made), (std::vector<std::string>{"127.0.0.1", "192.168.1.20"}));
    const auto v6 = makeCertificate({"fd00::2", "desk.local"});
    ASSERT_TRUE(v6) << v6.error();
    EXPECT_EQ(certificateAddresses(*v6), std::vector<std::string>{"fd00::2"});
    // A SHA-256 is 32 bytes: as hex pairs with colons between them 32 * 3 - 1 = 95 characters, as
    // padded Base64 44.
    EXPECT_EQ(made->fingerprint.size(), 32u * 3 - 1) << made->fingerprint;
    EXPECT_EQ(made->publicKeyHash.size(), 44u) << made->publicKeyHash;

    // Asks for fewer names than the stored certificate has. Loading does not compare names, so the
    // stored pair still comes back.
    const auto again = loadOrMakeCertificate(files, {"127.0.0.1"});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->fingerprint, made->fingerprint) << "the kept one, not a new one";
    EXPECT_EQ(again->publicKeyHash, made->publicKeyHash);
}

TEST(Certificate, APairThatCannotBeUsedIsReplaced) {
    // Each spoil function breaks one thing in a pair that was good until then.
    struct Case {
        const char* name;
        void (*spoil)(const CertificateFiles& files);
    } const cases[] = {
        {"the certificate is garbage",
         [](const CertificateFiles& files) { std::ofstream(files.certificate) << "garbage"; }},
        {"the key is missing", [](const CertificateFiles& files) { fs::remove(files.privateKey); }},
        {"the key is another one's",
         [](const CertificateFiles& files) {
             // This key is valid PEM, so it is the comparison with the certificate that must
             // refuse it.
             const auto other = makeCertificate({"127.0.0.1"});
             std::ofstream(files.privateKey) << other.value().privateKeyPem;
         }},
        {"the key is readable by others",
         [](const CertificateFiles& files) {
             // The contents stay valid here; the mode alone must make the read fail.
             fs::permissions(files.privateKey, fs::perms::others_read, fs::perm_options::add);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder("certificate");
        const auto files = certificateFiles(folder.path());
        const auto first = loadOrMakeCertificate(files, {"127.0.0.1"});
        ASSERT_TRUE(first) << first.error();
        c.spoil(files);
        // Shows that the spoiling took effect before loading is asked to repair it.
        EXPECT_FALSE(readCertificate(files));
        const auto replaced = loadOrMakeCertificate(files, {"127.0.0.1"});
        ASSERT_TRUE(replaced) << replaced.error();
        // A new fingerprint proves that the pair was made anew, and reading it back proves that
        // both files on disk were replaced and are usable, their mode included.
        EXPECT_NE(replaced->fingerprint, first->fingerprint);
        const auto reread = readCertificate(files);
        EXPECT_TRUE(reread) << reread.error();
    }
}

}  // namespace
}  // namespace lumivar::webphone
