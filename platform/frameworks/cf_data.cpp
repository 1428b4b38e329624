/*
 * Wraps a private copy of a byte range in a counted object and hands out its size and address.
 * Equality and hash both cover the whole content, so equal objects hash alike.
 */
#include "platform/frameworks/cf_data.h"

#include <string_view>

#include "platform/frameworks/internal/cf_objects.h"

using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

bool OpaqueCFData::equals(const Object& other) const {
    return bytes == static_cast<const OpaqueCFData&>(other).bytes;
}

CFHashCode OpaqueCFData::hash() const {
    // The view carries an explicit size, so zero bytes are hashed like others and nothing is
    // copied.
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

CFTypeID CFDataGetTypeID(void) {
    return OpaqueCFData::kTypeID;
}

CFDataRef CFDataCreate(CFAllocatorRef /*allocator*/, const uint8_t* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    try {
        // Copying lets the caller reuse its buffer at once; a failed allocation ends as null.
        std::vector<uint8_t> copy(bytes, bytes + length);
        return toRef<CFDataRef>(make<OpaqueCFData>(std::move(copy)));
    } catch (...) {
        return nullptr;
    }
}

CFIndex CFDataGetLength(CFDataRef data) {
    const auto* d = as<OpaqueCFData>(data);
    return d == nullptr ? 0 : static_cast<CFIndex>(d->bytes.size());
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) {
    const auto* d = as<OpaqueCFData>(data);
    return d == nullptr ? nullptr : d->bytes.data();
}
