// Property: one entry of an object's property table, a getter that yields the current value and,
// for settable properties, a setter that reads one value of the property's type from the
// caller's data.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "platform/frameworks/cf_base.h"
#include "plugin/property_value.h"

namespace lumivar {

struct PropertySetter {
    // Bytes the setter reads: one value of the property's type.
    uint32_t valueSize = 0;
    // Called with the start of data that holds at least valueSize bytes; the status is the
    // caller's (a value the property cannot take is refused with kCMPlatformParamErr).
    std::function<OSStatus(const void* data)> write;
};

struct Property {
    std::function<PropertyValue()> getter;
    std::optional<PropertySetter> setter;

    [[nodiscard]] bool isSettable() const { return setter.has_value(); }
};

// A setter from a typed one: reads one T from the start of the data (no alignment assumed).
template <class T, class TypedSetter>
PropertySetter typedSetter(TypedSetter typed) {
    static_assert(std::is_trivially_copyable_v<T>);
    return PropertySetter{sizeof(T), [typed = std::move(typed)](const void* data) {
                              T value;
                              std::memcpy(&value, data, sizeof value);
                              typed(value);
                              return OSStatus{noErr};
                          }};
}

// A property whose value was fixed when the table was built.
inline Property fixedProperty(PropertyValue value) {
    return Property{[value = std::move(value)] { return value; }, std::nullopt};
}

}  // namespace lumivar
