// The pairing file: what the service writes reads back, and what the app must not show (a file
// others could have written, one too long to be the service's, one malformed, an expired offer)
// is refused with the reason.
#include "shared/records/pairing_offer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temporary_folder.h"

namespace lumivar::webphone {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A fixed clock keeps the cases exact: an offer that lasts five minutes from here expires at
// 1800000300, the number the texts written out below carry.
const system_clock::time_point kNow{std::chrono::seconds(1'800'000'000)};
// A token of 32 bytes is 256 bits; base64url puts 6 bits in a character, so 43 characters hold it
// without padding.
const std::string kUrl = "https://192.168.1.20:47640/#token=" + std::string(43, 'A');
// Thirty-two pairs of two characters with 31 colons between them make 95 characters, the same
// length as the lower-case text refused below.
const std::string kFingerprint = [] {
    std::string text;
    for (int pair = 0; pair < 32; ++pair) {
        text += pair == 0 ? "0F" : ":0F";
    }
    return text;
}();

PairingOffer validOffer() {
    return {kUrl, kFingerprint, kNow + std::chrono::minutes(5)};
}

TEST(PairingOffer, WrittenOfferReadsBackFromAPrivateFile) {
    const lumivar::testing::TemporaryFolder folder("lumivar-pairing");
    // The test makes no lumivar folder beforehand, so the write has to create it.
    const fs::path path = folder / "lumivar" / "web-phone.pairing";
    ASSERT_TRUE(writePairingOffer(path, validOffer()));
    // The mask leaves the owner, group and other bits, so the comparison fails if one of them is
    // set beyond the owner's read and write.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto offer = readPairingOffer(path, kNow);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(*offer, validOffer());
}

TEST(PairingOffer, FileThatIsNotThePrivateOfferOfTheServiceIsRefusedWithWhy) {
    const std::string valid = formatPairingOffer(validOffer());
    struct Case {
        const char* name;
        std::string contents;  // empty with mode 0: no file
        fs::perms mode;
        system_clock::time_point now;
        const char* reason;  // empty: read
    };
    const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;
    // The reasons are compared word for word, so changing a message in the parser means changing
    // it here. The oversized text is over the bound whatever the valid part's length, since 1024
    // newlines alone reach it. The expired case reads at exactly the expiry time: an offer has to
    // end after now, not at it.
    const Case cases[] = {
        {"valid", valid, privateMode, kNow, ""},
        {"missing", "", fs::perms::none, kNow, "missing"},
        {"readable by the group", valid, privateMode | fs::perms::group_read, kNow,
         "open to group or others"},
        {"writable by others", valid, privateMode | fs::perms::others_write, kNow,
         "open to group or others"},
        {"oversized", valid + std::string(kMaxPairingFileBytes, '\n'), privateMode, kNow,
         "longer than 1024 bytes"},
        {"garbage", "\x89PNG\r\n\x1a\n", privateMode, kNow, "unknown line"},
        {"empty", "\n", privateMode, kNow, "no url line"},
        {"expired", valid, privateMode, kNow + std::chrono::minutes(5), "expired"},
        {"url given twice", valid + "url " + kUrl + "\n", privateMode, kNow, "url given twice"},
        {"http",
         "url http://127.0.0.1:47640/#token=" + std::string(43, 'A') + "\nfingerprint " +
             kFingerprint + "\nexpires 1800000300\n",
         privateMode, kNow, "url is not https"},
        {"short token",
         "url https://127.0.0.1:47640/#token=abc\nfingerprint " + kFingerprint +
             "\nexpires 1800000300\n",
         privateMode, kNow, "url's token is not a token"},
        {"url with a space",
         "url https://127.0.0.1:47640/ #token=" + std::string(43, 'A') + "\nfingerprint " +
             kFingerprint + "\nexpires 1800000300\n",
         privateMode, kNow, "url is not a short printable text"},
        {"lower-case fingerprint",
         "url " + kUrl + "\nfingerprint " + std::string(95, 'f') + "\nexpires 1800000300\n",
         privateMode, kNow, "fingerprint is not 32 hex pairs"},
        {"expiry not a number",
         "url " + kUrl + "\nfingerprint " + kFingerprint + "\nexpires soon\n", privateMode, kNow,
         "expires is not a time"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const lumivar::testing::TemporaryFolder folder("lumivar-pairing");
        const fs::path path = folder / "web-phone.pairing";
        if (test.mode != fs::perms::none) {
            // The unnamed stream closes at the end of this statement, so the contents are in the
            // file before its mode changes and it is read. Binary mode keeps the carriage return
            // and newlines of the garbage case as they are.
            std::ofstream(path, std::ios::binary) << test.contents;
            // The mode is set outright, because the one a new file gets depends on the umask of
            // whoever runs the test.
            fs::permissions(path, test.mode);
        }
        const auto offer = readPairingOffer(path, test.now);
        if (std::string(test.reason).empty()) {
            EXPECT_TRUE(offer) << offer.error();
        } else {
            // Stops this test when an offer was read, since there is then no error to compare.
            ASSERT_FALSE(offer);
            EXPECT_EQ(offer.error(), test.reason);
        }
    }
}

TEST(PairingOffer, PathIsInTheRuntimeFolderOnlyWhenThatIsAbsolute) {
    EXPECT_EQ(pairingOfferPath("/run/user/1000"),
              fs::path("/run/user/1000/lumivar/web-phone.pairing"));
    EXPECT_TRUE(pairingOfferPath(nullptr).empty());
    EXPECT_TRUE(pairingOfferPath("relative").empty());
}

}  // namespace
}  // namespace lumivar::webphone
