#include "tools/web_phone/token_store.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"

namespace lumivar::webphone {
namespace {

using namespace std::chrono_literals;
using Clock = TokenStore::Clock;

// One table for what opens a WebSocket or pairs a page, each row from a fresh store with one
// phone paired and one pairing token outstanding.
TEST(TokenStore, OnlyAFreshPairingTokenOnceAndAKeptPhoneTokenAreTaken) {
    testing::TemporaryFolder folder("tokens");
    const auto start = Clock::now();
    struct Case {
        const char* name;
        // What the row presents, given the fresh pairing token and the paired phone's token.
        std::string (*token)(const std::string& pairing, const std::string& phone);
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
        std::filesystem::remove(folder / "paired");
        auto store = TokenStore::open(folder / "paired");
        ASSERT_TRUE(store) << store.error();
        const auto first = store->pair(store->issuePairingToken(start), start);
        ASSERT_TRUE(first) << first.error();
        const std::string pairing = store->issuePairingToken(start);
        const std::string presented = c.token(pairing, first->token);
        EXPECT_EQ(store->phoneFor(presented).has_value(), c.opens);
        const auto paired = store->pair(presented, start + c.after);
        EXPECT_EQ(paired.has_value(), c.pairs) << (paired ? paired->phone : paired.error());
        if (paired) {
            EXPECT_NE(paired->phone, first->phone);
            EXPECT_EQ(store->phoneFor(paired->token), paired->phone);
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
    EXPECT_EQ(
        std::filesystem::status(folder / "paired").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream file(folder / "paired");
    const std::string kept((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(kept.find(a->token), std::string::npos) << "no token in the clear";

    const auto revoked = store->revoke(a->phone);
    ASSERT_TRUE(revoked) << revoked.error();
    auto reopened = TokenStore::open(folder / "paired");
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->phoneFor(a->token), std::nullopt) << "revoked";
    EXPECT_EQ(reopened->phoneFor(b->token), b->phone) << "kept across starts";
    const auto c = reopened->pair(reopened->issuePairingToken(now), now);
    ASSERT_TRUE(c) << c.error();
    EXPECT_NE(c->phone, a->phone) << "a revoked phone's name is not given again";
}

TEST(TokenStore, AFileOthersMayReadOrThatIsNoTokenListIsRefused) {
    testing::TemporaryFolder folder("tokens");
    std::ofstream(folder / "garbage") << "phone-1 not-a-hash\n";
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
    EXPECT_NE(open.error().find("open to group or others"), std::string::npos) << open.error();
}

}  // namespace
}  // namespace lumivar::webphone
