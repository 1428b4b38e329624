// The packets of the usbmuxd daemon protocol, as libusbmuxd speaks it: a 16-byte header of four
// little-endian 32-bit numbers (total length with the header, protocol version, message kind,
// tag echoed in replies), then, for version 1 and kind 8, an XML property list. Property lists
// are held through libplist.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <plist/plist.h>

namespace lumivar::phone {

inline constexpr size_t usbmuxdHeaderSize = 16;
inline constexpr uint32_t usbmuxdBinaryVersion = 0;
inline constexpr uint32_t usbmuxdPlistVersion = 1;
inline constexpr uint32_t usbmuxdResultMessage = 1;
inline constexpr uint32_t usbmuxdPlistMessage = 8;
// A request's property list is a few hundred bytes; far larger means garbage.
inline constexpr uint32_t maxUsbmuxdPacket = 1u << 20;

// Result numbers of the protocol.
enum class UsbmuxdResult : uint32_t {
    ok = 0,
    badCommand = 1,
    badDevice = 2,
    connectionRefused = 3,
    badVersion = 6
};

struct UsbmuxdHeader {
    uint32_t length = 0;
    uint32_t version = 0;
    uint32_t message = 0;
    uint32_t tag = 0;
};

[[nodiscard]] UsbmuxdHeader decodeUsbmuxdHeader(std::span<const uint8_t, usbmuxdHeaderSize> bytes);

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Header and XML body.
[[nodiscard]] std::vector<uint8_t> encodeUsbmuxdPlist(const Plist& body, uint32_t tag);
// The old binary result reply, for a client that spoke the binary protocol.
[[nodiscard]] std::vector<uint8_t> encodeUsbmuxdBinaryResult(UsbmuxdResult result, uint32_t tag);
// {MessageType: Result, Number: result}.
[[nodiscard]] Plist makeResultPlist(UsbmuxdResult result);

// Null when the body is no property list (XML or binary) with a dictionary at its top.
[[nodiscard]] Plist parsePlistDictionary(std::span<const uint8_t> body);
[[nodiscard]] std::optional<std::string> plistString(plist_t dictionary, const char* key);
[[nodiscard]] std::optional<uint64_t> plistUnsigned(plist_t dictionary, const char* key);

}  // namespace lumivar::phone
