/*
 * Decides from plain values when and where the page is served on the LAN: addresses are sorted by
 * their leading bytes, and the other rules compare flags and lists, with no state kept between
 * calls.
 */
#include "tools/web_phone/network_rule.h"

#include <algorithm>

#include <asio/ip/address.hpp>

namespace lumivar::webphone {

bool isPrivateNetworkAddress(std::string_view address) {
    asio::error_code notAddress;
    const auto parsed = asio::ip::make_address(std::string(address), notAddress);
    if (notAddress) {
        return false;
    }
    if (parsed.is_v4()) {
        const auto bytes = parsed.to_v4().to_bytes();
        // The mask keeps the upper four bits of the second byte: 31 & 0xF0 is 16 and passes, 32 &
        // 0xF0 is 32 and does not.
        return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
               (bytes[0] == 192 && bytes[1] == 168);
    }
    // Dropping the lowest bit lets both fc and fd through.
    return (parsed.to_v6().to_bytes()[0] & 0xFE) == 0xFC;
}

std::vector<std::string> privateNetworkAddresses(
    const std::vector<std::string>& interfaceAddresses) {
    std::vector<std::string> out;
    for (const auto& address : interfaceAddresses) {
        if (isPrivateNetworkAddress(address) &&
            std::find(out.begin(), out.end(), address) == out.end()) {
            out.push_back(address);
        }
    }
    return out;
}

bool servesNetwork(bool pairing, bool allowNetwork, size_t pairedPhones) {
    return pairing || (allowNetwork && pairedPhones > 0);
}

bool namesAll(const std::vector<std::string>& named, const std::vector<std::string>& addresses) {
    return std::all_of(addresses.begin(), addresses.end(), [&](const std::string& address) {
        return std::find(named.begin(), named.end(), address) != named.end();
    });
}

}  // namespace lumivar::webphone
