// The browser phone service's control channel, which the companion app uses to list the paired
// phones, forget one, and open or end pairing. lumivar-web-phone listens on the Unix stream
// socket $XDG_RUNTIME_DIR/lumivar/web-phone.control (0600 in the 0700 lumivar folder) and answers
// only processes of its own user (the peer's credentials are checked), since forgetting a phone
// or opening pairing changes who may use the camera.
//
// Each request is one line of JSON, each answered by one line of JSON that carries the whole
// state after the request, so that a client never has to merge updates:
//   {"request":"phones"}                     the state, nothing changed
//   {"request":"forget","phone":"phone-2"}   the phone's token revoked, its page disconnected
//   {"request":"pair"}                       pairing opened: a new one-time token in the
//                                            pairing file, the page served on the LAN until
//                                            the token expires or pairing ends
//   {"request":"end-pairing"}                the one-time token void, the LAN closed unless
//                                            paired phones are allowed on it
//   {"request":"allow-network","allow":B}    whether paired phones may connect over the LAN
//                                            (kept by the service; on unless the user says no)
// The reply: {"phones":[{"phone":"phone-1","name":"Android phone (Chrome)","paired":SECONDS,
// "connected":true}, ...],"pairing":B,"allowNetwork":B} with "error":"why" added when the
// request was refused (the state is then what it was).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/expected.h"

namespace lumivar::webphone {

// The longest request and reply lines, newline included: a reply lists at most kMaxPairedPhones
// phones of some 150 bytes each.
inline constexpr size_t kMaxControlRequestBytes = 1024;
inline constexpr size_t kMaxControlReplyBytes = 16 * 1024;
inline constexpr size_t kMaxPairedPhones = 32;
// A phone's name, as the service makes it from the page's browser: showable UTF-8, this long.
inline constexpr size_t kMaxPhoneNameBytes = 64;

enum class ControlRequestKind { phones, forget, pair, endPairing, allowNetwork };

struct ControlRequest {
    ControlRequestKind kind = ControlRequestKind::phones;
    std::string phone;   // forget: "phone-N"
    bool allow = false;  // allowNetwork

    bool operator==(const ControlRequest&) const = default;
};

struct PairedPhone {
    std::string phone;                             // "phone-N", the service's name for it
    std::string name;                              // what the user sees, e.g. "iPhone (Safari)"
    std::chrono::system_clock::time_point paired;  // whole seconds
    bool connected = false;                        // its page is connected now

    bool operator==(const PairedPhone&) const = default;
};

struct ControlState {
    std::vector<PairedPhone> phones;  // in the order they were paired
    bool pairing = false;             // a one-time token is on offer
    bool allowNetwork = true;         // paired phones may connect over the LAN

    bool operator==(const ControlState&) const = default;
};

struct ControlReply {
    ControlState state;
    std::string error;  // empty: the request was done

    bool operator==(const ControlReply&) const = default;
};

// Where the socket is, given XDG_RUNTIME_DIR; empty when that is unset or not absolute.
[[nodiscard]] std::filesystem::path controlSocketPath(const char* xdgRuntimeDir);

// Whether text is a phone's id as the service makes it: "phone-" and a number from 1.
[[nodiscard]] bool isPhoneId(std::string_view text);

// Whether text may be shown as a phone's name: UTF-8 of 1 to kMaxPhoneNameBytes bytes without
// control characters.
[[nodiscard]] bool isPhoneName(std::string_view text);

// The line for request or reply, "\n" included.
[[nodiscard]] std::string formatControlRequest(const ControlRequest& request);
[[nodiscard]] std::string formatControlReply(const ControlReply& reply);

// The request or reply in line (with or without its "\n"), or why it is none: too long, not
// JSON, an unknown request, a field missing or of the wrong kind, a phone id or name that is not
// one, more than kMaxPairedPhones phones. Unknown fields are ignored, so that either side may
// add some.
[[nodiscard]] Expected<ControlRequest> parseControlRequest(std::string_view line);
[[nodiscard]] Expected<ControlReply> parseControlReply(std::string_view line);

}  // namespace lumivar::webphone
