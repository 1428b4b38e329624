/*
 * Converts control requests and replies to single lines of JSON and back, and holds the checks on
 * phone ids, phone names and the socket path. Formatting fills a json value and dumps it with a
 * newline. Parsing runs the other way in stages: parseObject bounds the line's size and nesting,
 * field picks members by name and type, and checks on the values follow. The first failed stage
 * returns its reason, so a caller gets a complete record or none. No state is kept between calls.
 */
#include "shared/records/web_phone_control.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/readers/utf8.h"
#include "shared/records/internal/bounded_json.h"

namespace lumivar::webphone {

namespace {

using nlohmann::json;

// A request is one flat object; a reply an object holding an array of flat objects.
constexpr size_t kMaxDepth = 3;

// Read in both directions, by nameOf and by parseControlRequest, so a new kind needs a row here.
// Raise the array size together with the rows: a spare element would be value-initialized to
// phones with an empty name, and the parser would then accept "" as a request.
constexpr std::array<std::pair<ControlRequestKind, std::string_view>, 5> kRequestNames{{
    {ControlRequestKind::phones, "phones"},
    {ControlRequestKind::forget, "forget"},
    {ControlRequestKind::pair, "pair"},
    {ControlRequestKind::endPairing, "end-pairing"},
    {ControlRequestKind::allowNetwork, "allow-network"},
}};

std::string_view nameOf(ControlRequestKind kind) {
    for (const auto& [known, name] : kRequestNames) {
        if (known == kind) {
            return name;
        }
    }
    // Reached only for a kind without a row; parseControlRequest answers the resulting empty name
    // with "unknown request".
    return {};
}

std::string_view withoutNewline(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return line;
}

Expected<json> parseObject(std::string_view line, size_t maxBytes) {
    // Measured before the newline is stripped and before any parsing: a request of 1024 bytes
    // including its newline passes, one of 1025 is refused unread.
    if (line.size() > maxBytes) {
        return Unexpected("line longer than " + std::to_string(maxBytes) + " bytes");
    }
    json value = internal::parseBoundedJSON(withoutNewline(line), kMaxDepth);
    if (value.is_discarded() || !value.is_object()) {
        return Unexpected("not a JSON object");
    }
    return value;
}

// The pointer leads into object, so it is good only while object lives unchanged. A missing member
// and one of another type, JSON null included, both give nullptr. The type must match exactly, and
// the library keeps signed and unsigned integers as separate types, which is why phoneFrom looks
// up "paired" itself.
const json* field(const json& object, std::string_view name, json::value_t type) {
    const auto found = object.find(name);
    if (found == object.end() || found->type() != type) {
        return nullptr;
    }
    return &*found;
}

json phoneJson(const PairedPhone& phone) {
    return {
        {"phone", phone.phone},
        {"name", phone.name},
        {"paired",
         std::chrono::duration_cast<std::chrono::seconds>(phone.paired.time_since_epoch()).count()},
        {"connected", phone.connected}};
}

Expected<PairedPhone> phoneFrom(const json& value) {
    if (!value.is_object()) {
        return Unexpected("a phone is not an object");
    }
    const json* id = field(value, "phone", json::value_t::string);
    const json* name = field(value, "name", json::value_t::string);
    const json* connected = field(value, "connected", json::value_t::boolean);
    const auto paired = value.find("paired");
    if (id == nullptr || name == nullptr || connected == nullptr || paired == value.end() ||
        !paired->is_number_integer()) {
        return Unexpected("a phone lacks phone, name, paired or connected");
    }
    PairedPhone phone{id->get<std::string>(), name->get<std::string>(), {}, connected->get<bool>()};
    if (!isPhoneId(phone.phone) || !isPhoneName(phone.name)) {
        return Unexpected("a phone's id or name is not one");
    }
    // Seconds since 1970 up to some 35,000 years on: anything else is not a time.
    constexpr int64_t kLatest = int64_t{1} << 40;
    // Compared as unsigned first, so that a number too large for the limit becomes -1 instead of
    // being converted to int64_t. The test below then refuses it along with numbers that were
    // negative in the JSON.
    const int64_t seconds = paired->is_number_unsigned() && paired->get<uint64_t>() > kLatest
                                ? -1
                                : paired->get<int64_t>();
    if (seconds < 0 || seconds > kLatest) {
        return Unexpected("a phone's paired time is not a time");
    }
    phone.paired = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    return phone;
}

}  // namespace

// An empty string is refused too, since its first character is the terminator and not '/'. With
// /run/user/1000 the result is /run/user/1000/lumivar/web-phone.control; the file system is not
// touched.
std::filesystem::path controlSocketPath(const char* xdgRuntimeDir) {
    if (xdgRuntimeDir == nullptr || xdgRuntimeDir[0] != '/') {
        return {};
    }
    return std::filesystem::path(xdgRuntimeDir) / "lumivar" / "web-phone.control";
}

bool isPhoneId(std::string_view text) {
    constexpr std::string_view kPrefix = "phone-";
    constexpr size_t kMaxDigits = 9;
    if (!text.starts_with(kPrefix)) {
        return false;
    }
    const std::string_view digits = text.substr(kPrefix.size());
    // Nine digits give at most 999999999, which fits uint32_t. Refusing a leading zero rules out
    // phone-0 and also phone-01, so each number has one spelling.
    if (digits.empty() || digits.size() > kMaxDigits || digits.front() == '0') {
        return false;
    }
    uint32_t number = 0;
    const auto [end, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars stops without failure at the first character that is no digit: for "phone-2x" it
    // reads 2 and leaves end at the x. Comparing end is what refuses such a tail.
    return failure == std::errc() && end == digits.data() + digits.size();
}

bool isPhoneName(std::string_view text) {
    // Read as unsigned bytes, because where char is signed those from 0x80 up would be negative
    // and count as below 0x20.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (text.empty() || text.size() > kMaxPhoneNameBytes ||
        !platform::isValidUTF8(bytes, text.size())) {
        return false;
    }
    for (size_t index = 0; index < text.size(); ++index) {
        // C0 controls and DEL, and C1 controls (U+0080 to U+009F: 0xC2 then 0x80 to 0x9F).
        const bool c1 = bytes[index] == 0xC2 && index + 1 < text.size() && bytes[index + 1] < 0xA0;
        if (bytes[index] < 0x20 || bytes[index] == 0x7F || c1) {
            return false;
        }
    }
    return true;
}

// Only the member that belongs to the kind is written; a phone set on a pair request, say, does
// not reach the other side.
std::string formatControlRequest(const ControlRequest& request) {
    json value{{"request", nameOf(request.kind)}};
    if (request.kind == ControlRequestKind::forget) {
        value["phone"] = request.phone;
    } else if (request.kind == ControlRequestKind::allowNetwork) {
        value["allow"] = request.allow;
    }
    return value.dump() + "\n";
}

std::string formatControlReply(const ControlReply& reply) {
    // Made an array explicitly: a default json is null, and with no phones parseControlReply would
    // then refuse the reply as lacking them.
    json phones = json::array();
    for (const PairedPhone& phone : reply.state.phones) {
        phones.push_back(phoneJson(phone));
    }
    json value{{"phones", std::move(phones)},
               {"pairing", reply.state.pairing},
               {"allowNetwork", reply.state.allowNetwork}};
    if (!reply.error.empty()) {
        value["error"] = reply.error;
    }
    // A name the service could not check is shown as bytes rather than failing the reply.
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Expected<ControlRequest> parseControlRequest(std::string_view line) {
    auto value = parseObject(line, kMaxControlRequestBytes);
    if (!value) {
        return Unexpected(std::move(value).error());
    }
    const json* name = field(*value, "request", json::value_t::string);
    if (name == nullptr) {
        return Unexpected("no request");
    }
    ControlRequest request;
    bool known = false;
    for (const auto& [kind, text] : kRequestNames) {
        if (name->get_ref<const std::string&>() == text) {
            request.kind = kind;
            known = true;
        }
    }
    if (!known) {
        return Unexpected("unknown request");
    }
    if (request.kind == ControlRequestKind::forget) {
        const json* phone = field(*value, "phone", json::value_t::string);
        // field has established that this is a string, which get_ref requires; it would throw on
        // another type.
        if (phone == nullptr || !isPhoneId(phone->get_ref<const std::string&>())) {
            return Unexpected("forget names no phone");
        }
        request.phone = phone->get<std::string>();
    } else if (request.kind == ControlRequestKind::allowNetwork) {
        const json* allow = field(*value, "allow", json::value_t::boolean);
        if (allow == nullptr) {
            return Unexpected("allow-network says neither true nor false");
        }
        request.allow = allow->get<bool>();
    }
    return request;
}

Expected<ControlReply> parseControlReply(std::string_view line) {
    auto value = parseObject(line, kMaxControlReplyBytes);
    if (!value) {
        return Unexpected(std::move(value).error());
    }
    const json* phones = field(*value, "phones", json::value_t::array);
    const json* pairing = field(*value, "pairing", json::value_t::boolean);
    const json* allowNetwork = field(*value, "allowNetwork", json::value_t::boolean);
    if (phones == nullptr || pairing == nullptr || allowNetwork == nullptr) {
        return Unexpected("the reply lacks phones, pairing or allowNetwork");
    }
    // Counted before any entry is converted.
    if (phones->size() > kMaxPairedPhones) {
        return Unexpected("more than " + std::to_string(kMaxPairedPhones) + " phones");
    }
    ControlReply reply;
    reply.state.pairing = pairing->get<bool>();
    reply.state.allowNetwork = allowNetwork->get<bool>();
    // Order is kept, and one bad entry refuses the whole reply rather than shortening the list.
    for (const json& entry : *phones) {
        auto phone = phoneFrom(entry);
        if (!phone) {
            return Unexpected(std::move(phone).error());
        }
        reply.state.phones.push_back(std::move(*phone));
    }
    if (const json* error = field(*value, "error", json::value_t::string)) {
        reply.error = error->get<std::string>();
        if (reply.error.empty()) {
            reply.error = "refused";
        }
    }
    return reply;
}

}  // namespace lumivar::webphone
