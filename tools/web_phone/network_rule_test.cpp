// Where the page is served on its own: which of the computer's addresses are the LAN's, and
// when they are served.
#include "tools/web_phone/network_rule.h"

#include <gtest/gtest.h>

namespace lumivar::webphone {
namespace {

TEST(NetworkRule, OnlyPrivateLanAddressesAreChosen) {
    struct Case {
        const char* address;
        bool chosen;
    } const cases[] = {
        {"10.0.0.7", true},
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.254", true},
        {"172.15.0.1", false},  // just outside 172.16/12
        {"172.32.0.1", false},
        {"192.168.1.20", true},
        {"192.169.1.20", false},
        {"8.8.8.8", false},      // public
        {"100.64.0.1", false},   // carrier-grade NAT: not the user's LAN
        {"169.254.3.4", false},  // link-local
        {"127.0.0.1", false},
        {"fd12:3456:789a::1", true},  // unique local
        {"fc00::1", true},
        {"fe80::1", false},  // link-local
        {"2001:db8::1", false},
        {"::1", false},
        {"::ffff:192.168.1.20", false},  // mapped: the IPv4 one is listed by itself
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isPrivateNetworkAddress(c.address), c.chosen);
    }
    EXPECT_EQ(privateNetworkAddresses({"203.0.113.9", "192.168.1.20", "fe80::1", "fd00::2",
                                       "192.168.1.20", "10.1.2.3"}),
              (std::vector<std::string>{"192.168.1.20", "fd00::2", "10.1.2.3"}));
}

TEST(NetworkRule, TheLanIsServedWhilePairingOrWhilePairedPhonesMayUseIt) {
    struct Case {
        bool pairing;
        bool allowNetwork;
        size_t paired;
        bool served;
    } const cases[] = {
        {false, true, 0, false},  // nobody to serve
        {false, true, 2, true},
        {false, false, 2, false},  // the user keeps paired phones off the LAN
        {true, false, 0, true},    // pairing needs the LAN whatever the choice
        {true, true, 0, true},
        {true, false, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pairing " << c.pairing << ", allowed " << c.allowNetwork
                                        << ", paired " << c.paired);
        EXPECT_EQ(servesNetwork(c.pairing, c.allowNetwork, c.paired), c.served);
    }
}

TEST(NetworkRule, ACertificateCoversTheAddressesItNames) {
    const std::vector<std::string> named = {"127.0.0.1", "192.168.1.20", "fd00::2"};
    EXPECT_TRUE(namesAll(named, {"192.168.1.20", "fd00::2"}));
    EXPECT_TRUE(namesAll(named, {}));
    EXPECT_FALSE(namesAll(named, {"192.168.1.20", "10.0.0.4"})) << "a new address";
}

}  // namespace
}  // namespace lumivar::webphone
