// UTF-8 well-formedness check (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF). A
// header, as the byte and bit readers are, so that code on both sides of the platform library
// checks text from outside the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumivar::platform {

namespace utf8 {

// Number of continuation bytes after lead byte b, and the smallest and largest allowed second
// byte, per the table of well-formed sequences in RFC 3629.
struct Lead {
    size_t continuation;
    uint8_t secondMin;
    uint8_t secondMax;
};

inline bool classify(uint8_t b, Lead& lead) {
    if (b < 0x80) {
        lead = {0, 0, 0};
    } else if (b >= 0xC2 && b <= 0xDF) {
        lead = {1, 0x80, 0xBF};
    } else if (b == 0xE0) {
        lead = {2, 0xA0, 0xBF};
    } else if (b == 0xED) {
        lead = {2, 0x80, 0x9F};
    } else if (b >= 0xE1 && b <= 0xEF) {
        lead = {2, 0x80, 0xBF};
    } else if (b == 0xF0) {
        lead = {3, 0x90, 0xBF};
    } else if (b >= 0xF1 && b <= 0xF3) {
        lead = {3, 0x80, 0xBF};
    } else if (b == 0xF4) {
        lead = {3, 0x80, 0x8F};
    } else {
        return false;
    }
    return true;
}

}  // namespace utf8

[[nodiscard]] inline bool isValidUTF8(const uint8_t* bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        utf8::Lead lead{};
        if (!utf8::classify(bytes[i], lead)) {
            return false;
        }
        if (lead.continuation == 0) {
            ++i;
            continue;
        }
        if (length - i <= lead.continuation) {
            return false;
        }
        if (bytes[i + 1] < lead.secondMin || bytes[i + 1] > lead.secondMax) {
            return false;
        }
        for (size_t k = 2; k <= lead.continuation; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += lead.continuation + 1;
    }
    return true;
}

}  // namespace lumivar::platform
