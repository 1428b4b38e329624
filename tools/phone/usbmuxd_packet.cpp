/*
 * Converts between usbmuxd packets and libplist values. Encoders put a 16-byte header before the
 * body; on the way in, the header is decoded first and its length tells the caller how much body
 * to read and parse. The lookups return nothing for a missing key or a wrong type.
 */
#include "tools/phone/usbmuxd_packet.h"

#include <cstdlib>

#include "platform/readers/byte_reader.h"

namespace lumivar::phone {

namespace {

// Lowest byte first on any host: 0x01020304 becomes 04 03 02 01.
void putLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// The caller must append exactly bodySize bytes, as the length written here already counts them.
std::vector<uint8_t> header(uint32_t bodySize, uint32_t version, uint32_t message, uint32_t tag) {
    std::vector<uint8_t> out;
    out.reserve(usbmuxdHeaderSize + bodySize);
    putLittleEndian(out, static_cast<uint32_t>(usbmuxdHeaderSize) + bodySize);
    putLittleEndian(out, version);
    putLittleEndian(out, message);
    putLittleEndian(out, tag);
    return out;
}

}  // namespace

UsbmuxdHeader decodeUsbmuxdHeader(std::span<const uint8_t, usbmuxdHeaderSize> bytes) {
    // The span holds the whole header, so no read can fail; a braced list reads in order.
    ByteReader reader(bytes);
    return {reader.u32le(), reader.u32le(), reader.u32le(), reader.u32le()};
}

std::vector<uint8_t> encodeUsbmuxdPlist(const Plist& body, uint32_t tag) {
    char* xml = nullptr;
    uint32_t length = 0;
    // libplist allocates the text, which is freed once copied into the packet.
    plist_to_xml(body.get(), &xml, &length);
    std::vector<uint8_t> out = header(length, usbmuxdPlistVersion, usbmuxdPlistMessage, tag);
    out.insert(out.end(), xml, xml + length);
    plist_to_xml_free(xml);
    return out;
}

std::vector<uint8_t> encodeUsbmuxdBinaryResult(UsbmuxdResult result, uint32_t tag) {
    // The body is one 32-bit number, so the header announces 20 bytes.
    std::vector<uint8_t> out = header(4, usbmuxdBinaryVersion, usbmuxdResultMessage, tag);
    putLittleEndian(out, static_cast<uint32_t>(result));
    return out;
}

Plist makeResultPlist(UsbmuxdResult result) {
    Plist body(plist_new_dict());
    plist_dict_set_item(body.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(body.get(), "Number", plist_new_uint(static_cast<uint32_t>(result)));
    return body;
}

Plist parsePlistDictionary(std::span<const uint8_t> body) {
    // The upper limit also keeps the size within the 32 bits that libplist takes.
    if (body.empty() || body.size() > maxUsbmuxdPacket) {
        return nullptr;
    }
    plist_t node = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(body.data()),
                      static_cast<uint32_t>(body.size()), &node);
    // Owned at once, so that a top node of another type is freed on return.
    Plist parsed(node);
    if (!parsed || plist_get_node_type(parsed.get()) != PLIST_DICT) {
        return nullptr;
    }
    return parsed;
}

std::optional<std::string> plistString(plist_t dictionary, const char* key) {
    // The item still belongs to the dictionary and must not be freed here.
    plist_t item = plist_dict_get_item(dictionary, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(item, &value);
    if (!value) {
        return std::nullopt;
    }
    std::string text(value);
    // The string is a copy allocated with malloc, hence free.
    std::free(value);
    return text;
}

std::optional<uint64_t> plistUnsigned(plist_t dictionary, const char* key) {
    plist_t item = plist_dict_get_item(dictionary, key);
    // With the type checked first, a returned 0 is a real zero and not a missing value.
    if (!item || plist_get_node_type(item) != PLIST_UINT) {
        return std::nullopt;
    }
    uint64_t value = 0;
    plist_get_uint_val(item, &value);
    return value;
}

}  // namespace lumivar::phone
