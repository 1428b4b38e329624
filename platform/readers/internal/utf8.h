// UTF-8 well-formedness check (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumivar::platform {

bool isValidUTF8(const uint8_t* bytes, size_t length);

}  // namespace lumivar::platform
