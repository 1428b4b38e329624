/*
 * Runs the token store on files in a temporary folder and checks both its answers and what it
 * leaves on disk. Moments are passed in as arguments, so expiry is tested without waiting. Opening
 * the same path a second time stands for a restart and shows what was really saved. Hand-written
 * store files get their mode set as well, because a file others may read is refused too, which
 * would hide the reason under test. Larger sets of inputs are tables, with a trace naming the row
 * that failed.
 */
#include "tools/web_phone/token_store.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "platform/testing/temporary_folder.h"

namespace lumivar::webphone {
namespace {

using namespace std::chrono_literals;
using Clock = TokenStore::Clock;
using WallClock = TokenStore::WallClock;
namespace fs = std::filesystem;

// The hex SHA-256 of text, as the store keeps a token.
std::string hashOf(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string out;
    for (const unsigned char byte : digest) {
        // The high four bits come first: a byte of 0x2f gives "2" and then "f". The digits must be
        // lower case, since the store refuses upper-case hex.
        out += "0123456789abcdef"[byte >> 4];
        out += "0123456789abcdef"[byte & 15];
    }
    return out;
}

// Replaces the file at path with text and makes it 0600, so that open() judges the text and not
// the mode. The unnamed stream closes at the end of its own statement, before the mode is set.
void writeStore(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// One table for what opens a WebSocket or pairs a page, each row from a fresh store with one
// phone paired and one pairing token outstanding.
TEST(TokenStore, OnlyAFreshPairingTokenOnceAndAKeptPhoneTokenAreTaken) {
    testing::TemporaryFolder folder("tokens");
    const auto start = Clock::now();
    struct Case {
        const char* name;
        // What the row presents, given the fresh pairing token and the paired phone's token.
        std::string (*token)(const std::string& pairing, const std::string& phone);
        // Counts for pair() alone, as phoneFor() takes no time. The expired row uses exactly
        // kPairingLifetime, so a token is already refused at start + 5 minutes, not just after it.
        Clock::duration after;  // when, after the pairing token was issued
        bool pairs;             // taken by pair()
        bool opens;             // taken by phoneFor()
    } const cases[] = {
        {"the pairing token, in time", [](auto& p, auto&) { return p; }, 1min, true, false},
        {"the pairing token, expired", [](auto& p, auto&) { return p; },
         TokenStore::kPairingLifetime, false, false},
        {"a kept phone token", [](auto&, auto& t) { return t; }, 1min, false, true},
        {"a phone token with one letter changed",
         [](auto&, auto& t) {
             // The changed text still has 43 letters of base64url, so its form cannot be the
             // reason it is refused. An 'A' becomes 'B' and any other letter 'A', so the result
             // differs whatever the random token began with.
             auto c = t;
             c[0] = c[0] == 'A' ? 'B' : 'A';
             return c;
         },
         1min, false, false},
        {"garbage", [](auto&, auto&) { return std::string("'; DROP TABLE --"); }, 1min, false,
         false},
        {"empty", [](auto&, auto&) { return std::string(); }, 1min, false, false},
        {"the pairing token and more", [](auto& p, auto&) { return p + "A"; }, 1min, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one folder; without this the next store would open with the phones of the
        // row before.
        std::filesystem::remove(folder / "paired");
        auto store = TokenStore::open(folder / "paired");
        ASSERT_TRUE(store) << store.error();
        // This one-time token is used up at once, to get a phone whose long-lived token the rows
        // can present.
        const auto first = store->pair(store->issuePairingToken(start), start);
        ASSERT_TRUE(first) << first.error();
        // Issued after the first pairing, so this is the token on offer when the row presents its
        // text.
        const std::string pairing = store->issuePairingToken(start);
        const std::string presented = c.token(pairing, first->token);
        // Asked before pair(), so the answer concerns the one phone already kept. A pairing token
        // shown here opens nothing and must still pair on the next call.
        EXPECT_EQ(store->phoneFor(presented).has_value(), c.opens);
        const auto paired = store->pair(presented, start + c.after);
        EXPECT_EQ(paired.has_value(), c.pairs) << (paired ? paired->phone : paired.error());
        if (paired) {
            EXPECT_NE(paired->phone, first->phone);
            EXPECT_EQ(store->phoneFor(paired->token), paired->phone);
            // Presented again at the very moment it was accepted, so only its use, not its age,
            // can explain the refusal.
            EXPECT_FALSE(store->pair(pairing, start + c.after)) << "used once only";
        }
    }
}

TEST(TokenStore, PairedPhonesAreKeptPrivatelyAsHashesAndRevokedForGood) {
    testing::TemporaryFolder folder("tokens");
    const auto now = Clock::now();
    auto store = TokenStore::open(folder / "paired");
    ASSERT_TRUE(store) << store.error();
    const auto a = store->pair(store->issuePairingToken(now), now);
    const auto b = store->pair(store->issuePairingToken(now), now);
    ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
    // The mask leaves the nine permission bits, which must be exactly 0600: one more bit for group
    // or others fails the test.
    EXPECT_EQ(
        std::filesystem::status(folder / "paired").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Reads the file itself rather than asking the store, which could not show what was written to
    // disk.
    std::ifstream file(folder / "paired");
    const std::string kept((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(kept.find(a->token), std::string::npos) << "no token in the clear";

    const auto revoked = store->revoke(a->phone);
    ASSERT_TRUE(revoked) << revoked.error();
    // A second store on the same path knows only what the file says, so the next checks prove that
    // revoke() wrote its change before it returned.
    auto reopened = TokenStore::open(folder / "paired");
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->phoneFor(a->token), std::nullopt) << "revoked";
    EXPECT_EQ(reopened->phoneFor(b->token), b->phone) << "kept across starts";
    // The new number is chosen from what the reopened file holds: the second phone is still there,
    // so counting goes on after it and the first one's number stays unused.
    const auto c = reopened->pair(reopened->issuePairingToken(now), now);
    ASSERT_TRUE(c) << c.error();
    EXPECT_NE(c->phone, a->phone) << "a revoked phone's name is not given again";
}

TEST(TokenStore, AFileOthersMayReadOrThatIsNoTokenListIsRefused) {
    testing::TemporaryFolder folder("tokens");
    std::ofstream(folder / "garbage") << "phone-1 not-a-hash\n";
    // Made private first, so that the contents are the only thing left to object to.
    std::filesystem::permissions(folder / "garbage", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
    const auto garbage = TokenStore::open(folder / "garbage");
    ASSERT_FALSE(garbage);
    EXPECT_NE(garbage.error().find("not a token list"), std::string::npos) << garbage.error();
    std::ofstream(folder / "open") << "";
    std::filesystem::permissions(folder / "open", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write |
                                                      std::filesystem::perms::others_read);
    const auto open = TokenStore::open(folder / "open");
    ASSERT_FALSE(open);
    // The wording is checked because a refusal for any other reason would also leave the result
    // without a store.
    EXPECT_NE(open.error().find("open to group or others"), std::string::npos) << open.error();
}

// A store an earlier version wrote keeps its phones, which then get the names and times the
// new lines carry, and read back as written.
TEST(TokenStore, AnEarlierVersionsFileKeepsItsPhonesAndTheNewFormReadsBack) {
    testing::TemporaryFolder folder("tokens");
    const fs::path path = folder / "paired";
    // 43 letters of base64url, the length of a real token; phoneFor() turns away any other form
    // without comparing hashes.
    const std::string first(43, 'a');
    const std::string third(43, 'c');
    // Lines in the short form, with phone-2 left out on purpose so that the numbering after a gap
    // can be checked below.
    writeStore(path, "phone-1 " + hashOf(first) + "\nphone-3 " + hashOf(third) + "\n");
    const WallClock::time_point written{std::chrono::seconds(1'700'000'000)};
    // Set after the text is written, since writing moves the file's time. Phones on short lines
    // take this as their pairing time; both times in this test are whole seconds, which is all the
    // file keeps.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(written));

    auto old = TokenStore::open(path);
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(old->phones(),
              (std::vector<PairedPhone>{{"phone-1", "Browser Phone", written, false},
                                        {"phone-3", "Browser Phone", written, false}}));
    EXPECT_EQ(old->phoneFor(third), "phone-3");

    const auto now = Clock::now();
    const WallClock::time_point pairedAt{std::chrono::seconds(1'800'000'000)};
    // Pairing saves the store, which gives the file a new modification time. From here on the old
    // phones' 1,700,000,000 must come from their own lines. The name has spaces and a three-byte
    // character, to show that the rest of the line is read whole.
    const auto added =
        old->pair(old->issuePairingToken(now), now, "iPhone (Safari) \xE2\x80\x94 Anna", pairedAt);
    ASSERT_TRUE(added) << added.error();
    // With 1 and 3 kept the next is 4, not the free 2.
    EXPECT_EQ(added->phone, "phone-4") << "after the highest kept";
    const auto reopened = TokenStore::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    // Compares what was read back with what the first store still holds in memory, names and times
    // included.
    EXPECT_EQ(reopened->phones(), old->phones());
    EXPECT_EQ(reopened->phones().back(),
              (PairedPhone{"phone-4", "iPhone (Safari) \xE2\x80\x94 Anna", pairedAt, false}));
    EXPECT_EQ(reopened->phoneFor(first), "phone-1");
    EXPECT_EQ(reopened->phoneFor(added->token), "phone-4");
}

TEST(TokenStore, AFileWithAnyLineThatIsNoPhoneIsRefusedAsAWhole) {
    const std::string hash = hashOf(std::string(43, 'a'));
    // A complete line in the present form. Many rows put it before a bad one, to show that a good
    // phone is not salvaged from a file with a fault.
    const std::string good = "phone-1 " + hash + " 1800000000 Pixel (Chrome)\n";
    std::string tooMany;
    // Runs to one past the limit, so 33 lines, each well formed and with its own number; only
    // their count is wrong.
    for (size_t number = 1; number <= TokenStore::kMaxPhones + 1; ++number) {
        tooMany += "phone-" + std::to_string(number) + " " + hash + "\n";
    }
    struct Case {
        const char* name;
        std::string text;
    } const cases[] = {
        {"a name with a control character", good + "phone-2 " + hash + " 1800000000 a\tb\n"},
        {"a name that is not UTF-8", good + "phone-2 " + hash + " 1800000000 \xC3\n"},
        {"a name too long", good + "phone-2 " + hash + " 1800000000 " +
                                std::string(kMaxPhoneNameBytes + 1, 'n') + "\n"},
        {"no name after the time", good + "phone-2 " + hash + " 1800000000 \n"},
        {"a time before 1970", good + "phone-2 " + hash + " -5 Pixel\n"},
        {"a time that is no number", good + "phone-2 " + hash + " 18e8 Pixel\n"},
        {"a phone-0", "phone-0 " + hash + "\n"},
        {"a phone-01", "phone-01 " + hash + "\n"},
        {"upper-case hex", "phone-1 " + std::string(64, 'A') + "\n"},
        {"a short hash", "phone-1 " + hash.substr(1) + "\n"},
        {"a phone twice", good + good},
        {"a last line cut short", good + "phone-2 " + hash},
        {"a blank line", good + "\n"},
        {"more phones than are kept", tooMany},
    };
    testing::TemporaryFolder folder("tokens");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row overwrites the same file; opening the stream truncates it, so nothing of a
        // longer row stays behind.
        writeStore(folder / "paired", c.text);
        const auto store = TokenStore::open(folder / "paired");
        ASSERT_FALSE(store);
        EXPECT_NE(store.error().find("not a token list"), std::string::npos) << store.error();
    }
    // The counterpart to the table: the line the rows build on opens by itself, so it was not what
    // got them refused.
    writeStore(folder / "paired", good);
    EXPECT_TRUE(TokenStore::open(folder / "paired")) << "the good line alone";
}

TEST(TokenStore, NoMorePhonesThanAreKept) {
    testing::TemporaryFolder folder("tokens");
    auto store = TokenStore::open(folder / "paired");
    ASSERT_TRUE(store) << store.error();
    const auto now = Clock::now();
    for (size_t count = 0; count < TokenStore::kMaxPhones; ++count) {
        // Every pairing needs a token of its own, as the one before is used up.
        ASSERT_TRUE(store->pair(store->issuePairingToken(now), now));
    }
    const auto refused = store->pair(store->issuePairingToken(now), now);
    ASSERT_FALSE(refused);
    // The number is written out, so a change of the limit shows up here as well as in the message.
    EXPECT_EQ(refused.error(), "already 32 phones paired");
    // A phone from the middle is revoked: the limit is on how many are kept, not on how high their
    // numbers go.
    ASSERT_TRUE(store->revoke("phone-5"));
    EXPECT_TRUE(store->pair(store->issuePairingToken(now), now)) << "room again";
}

TEST(TokenStore, APhoneIsNamedByItsDeviceAndBrowser) {
    struct Case {
        // Browsers claim each other's names, so the more telling mark has to win: the Samsung row
        // also contains "Chrome/" and "Safari/", and the CriOS row contains "Safari/". The Android
        // row without "Mobile" is a tablet.
        const char* userAgent;
        const char* name;
    } const cases[] = {
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
         "iPhone (Safari)"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) CriOS/123.0.6312.52 Mobile/15E148 Safari/604.1",
         "iPhone (Chrome)"},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/123.0.0.0 Mobile Safari/537.36",
         "Android phone (Chrome)"},
        {"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
         "SamsungBrowser/24.0 Chrome/117.0.0.0 Mobile Safari/537.36",
         "Android phone (Samsung Internet)"},
        {"Mozilla/5.0 (Android 14; Mobile; rv:124.0) Gecko/124.0 Firefox/124.0",
         "Android phone (Firefox)"},
        {"Mozilla/5.0 (Linux; Android 13; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/123.0.0.0 Safari/537.36",
         "Android tablet (Chrome)"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "HeadlessChrome/120.0.0.0 Safari/537.36",
         "Browser Phone"},
        {"", "Browser Phone"},
        {"iPhone\x01\xFF", "iPhone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userAgent);
        const std::string name = phoneNameFromUserAgent(c.userAgent);
        EXPECT_EQ(name, c.name);
        // Checked for odd input too: the control byte and the invalid byte after "iPhone" must not
        // reach the name, or the store's file would be refused when next read.
        EXPECT_TRUE(isPhoneName(name));
    }
}

}  // namespace
}  // namespace lumivar::webphone
