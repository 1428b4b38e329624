// PropertyValue: a property's current value in the form a camera client receives it, with its
// byte size. Text goes out as a new string reference the receiver owns; format descriptions,
// arrays and wrapped objects as references retained once for the receiver; numbers and lists of
// fixed-size elements as their bytes in the machine's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/format_description.h"

namespace lumivar {

// Any platform object handed out as itself (the stream's clock).
struct CFTypeRefWrapper {
    CFRef<CFTypeRef> ref;
};

class PropertyValue {
  public:
    static PropertyValue text(std::string value) { return PropertyValue(std::move(value)); }
    static PropertyValue int32(int32_t value) { return PropertyValue(value); }
    static PropertyValue uint32(uint32_t value) { return PropertyValue(value); }
    static PropertyValue float64(double value) { return PropertyValue(value); }
    static PropertyValue formatDescription(CFRef<CMFormatDescriptionRef> value) {
        return PropertyValue(std::move(value));
    }
    static PropertyValue array(CFRef<CFArrayRef> value) { return PropertyValue(std::move(value)); }
    static PropertyValue wrapper(CFTypeRefWrapper value) { return PropertyValue(std::move(value)); }
    // The elements one after the other. Throws std::length_error when they do not fit the
    // 32-bit size a client is told.
    template <class Element>
    static PropertyValue list(std::span<const Element> elements) {
        static_assert(std::is_trivially_copyable_v<Element>);
        return PropertyValue(ListBytes{std::as_bytes(elements)});
    }

    // Byte size of the data form.
    [[nodiscard]] uint32_t dataSize() const;
    // Writes the data form to the start of buffer, which holds at least dataSize() bytes. For
    // references, the receiver owns the one written.
    void writeData(void* buffer) const;

  private:
    struct ListBytes {
        explicit ListBytes(std::span<const std::byte> bytes);
        std::vector<std::byte> bytes;
    };
    using Storage =
        std::variant<std::string, int32_t, uint32_t, double, CFRef<CMFormatDescriptionRef>,
                     CFRef<CFArrayRef>, CFTypeRefWrapper, ListBytes>;

    template <class T>
    explicit PropertyValue(T value) : value_(std::move(value)) {}

    Storage value_;
};

}  // namespace lumivar
