/*
 * Turns a stored property value into the bytes a client receives. dataSize and writeData visit the
 * same variant, one for the length and one for the content, so the two overloads for an
 * alternative must agree. A caller needs a buffer of at least dataSize bytes before it calls
 * writeData, which does no bounds check of its own. Writing leaves the value unchanged, so it can
 * serve several receivers.
 */
#include "plugin/property_value.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/frameworks/cf_string.h"

namespace lumivar {
namespace {

template <class T>
void writeScalar(void* buffer, T value) {
    // Copied as bytes because the buffer is untyped and need not be aligned for T.
    std::memcpy(buffer, &value, sizeof value);
}

void writeReference(void* buffer, CFTypeRef ref) {
    // The added retain belongs to the receiver; the value keeps its own, so either side can
    // release first.
    writeScalar(buffer, CFRetain(ref));
}

}  // namespace

PropertyValue::ListBytes::ListBytes(std::span<const std::byte> source)
    : bytes(source.begin(), source.end()) {
    // Checked once here so that dataSize can narrow the length to 32 bits without losing any of
    // it.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("property list larger than a 32-bit size");
    }
}

uint32_t PropertyValue::dataSize() const {
    struct Size {
        uint32_t operator()(const std::string&) const { return sizeof(CFStringRef); }
        uint32_t operator()(int32_t) const { return sizeof(int32_t); }
        uint32_t operator()(uint32_t) const { return sizeof(uint32_t); }
        uint32_t operator()(double) const { return sizeof(double); }
        uint32_t operator()(const CFRef<CMFormatDescriptionRef>&) const {
            return sizeof(CMFormatDescriptionRef);
        }
        uint32_t operator()(const CFRef<CFArrayRef>&) const { return sizeof(CFArrayRef); }
        uint32_t operator()(const CFTypeRefWrapper&) const { return sizeof(CFTypeRef); }
        uint32_t operator()(const ListBytes& list) const {
            return static_cast<uint32_t>(list.bytes.size());
        }
    };
    return std::visit(Size{}, value_);
}

void PropertyValue::writeData(void* buffer) const {
    struct Write {
        void* buffer;
        void operator()(const std::string& text) const {
            // The receiver owns the new string.
            writeScalar(buffer,
                        CFStringCreateWithBytes(
                            kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
        }
        void operator()(int32_t value) const { writeScalar(buffer, value); }
        void operator()(uint32_t value) const { writeScalar(buffer, value); }
        void operator()(double value) const { writeScalar(buffer, value); }
        void operator()(const CFRef<CMFormatDescriptionRef>& ref) const {
            writeReference(buffer, ref.get());
        }
        void operator()(const CFRef<CFArrayRef>& ref) const { writeReference(buffer, ref.get()); }
        void operator()(const CFTypeRefWrapper& wrapper) const {
            writeReference(buffer, wrapper.ref.get());
        }
        void operator()(const ListBytes& list) const {
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!list.bytes.empty()) {
                std::memcpy(buffer, list.bytes.data(), list.bytes.size());
            }
        }
    };
    std::visit(Write{buffer}, value_);
}

}  // namespace lumivar
