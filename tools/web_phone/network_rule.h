// Where the browser phone's page is served when the user names no address: on loopback always,
// and on this computer's private LAN addresses only while a phone may need them there, that is
// while pairing is open or while paired phones are allowed on the LAN and one is paired. A
// public address is never chosen: the user names one with --listen where that is wanted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumivar::webphone {

// Whether address (text as the system gives it) is private to a LAN: IPv4 10/8, 172.16/12 and
// 192.168/16, IPv6 unique local fc00::/7.
[[nodiscard]] bool isPrivateNetworkAddress(std::string_view address);

// The private ones of interfaceAddresses, each once, in their order.
[[nodiscard]] std::vector<std::string> privateNetworkAddresses(
    const std::vector<std::string>& interfaceAddresses);

// Whether the page is served on the LAN now.
[[nodiscard]] bool servesNetwork(bool pairing, bool allowNetwork, size_t pairedPhones);

// Whether every one of addresses is among named (the addresses a certificate names).
[[nodiscard]] bool namesAll(const std::vector<std::string>& named,
                            const std::vector<std::string>& addresses);

}  // namespace lumivar::webphone
