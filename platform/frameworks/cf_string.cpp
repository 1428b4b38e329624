/*
 * Holds validated UTF-8 text in a std::string and serves it through C calls. Both creation calls
 * end in CFStringCreateWithBytes, the one place where encoding, length and content are checked
 * before the copy is made. Readers either copy the text out or borrow the object's own buffer.
 */
#include "platform/frameworks/cf_string.h"

#include <cstring>
#include <functional>

#include "platform/frameworks/internal/cf_objects.h"
#include "platform/readers/utf8.h"

using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

bool OpaqueCFString::equals(const Object& other) const {
    return text == static_cast<const OpaqueCFString&>(other).text;
}

CFHashCode OpaqueCFString::hash() const {
    return std::hash<std::string>{}(text);
}

CFTypeID CFStringGetTypeID(void) {
    return OpaqueCFString::kTypeID;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef /*allocator*/, const uint8_t* bytes,
                                    CFIndex length, CFStringEncoding encoding,
                                    Boolean /*isExternalRepresentation*/) {
    if (encoding != kCFStringEncodingUTF8 || length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    const auto size = static_cast<size_t>(length);
    // Checked before anything is allocated, so an object made here holds only text that passed.
    if (!lumivar::platform::isValidUTF8(bytes, size)) {
        return nullptr;
    }
    try {
        std::string text(reinterpret_cast<const char*>(bytes), size);
        return toRef<CFStringRef>(make<OpaqueCFString>(std::move(text)));
    } catch (...) {
        return nullptr;
    }
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding) {
    if (text == nullptr) {
        return nullptr;
    }
    // The length is measured up to the first NUL, which is not counted; the remaining checks are
    // left to the callee.
    return CFStringCreateWithBytes(allocator, reinterpret_cast<const uint8_t*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFIndex CFStringGetLength(CFStringRef string) {
    const auto* s = as<OpaqueCFString>(string);
    // Counts bytes, not characters: a text of one two-byte character gives 2.
    return s == nullptr ? 0 : static_cast<CFIndex>(s->text.size());
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    const auto* s = as<OpaqueCFString>(string);
    // The size must exceed the text to leave room for the NUL: 5 bytes of text need a buffer of 6.
    // Comparing as signed values also rejects a negative size.
    if (s == nullptr || buffer == nullptr || encoding != kCFStringEncodingUTF8 ||
        bufferSize <= static_cast<CFIndex>(s->text.size())) {
        return false;
    }
    std::memcpy(buffer, s->text.c_str(), s->text.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
    const auto* s = as<OpaqueCFString>(string);
    // Borrowed from the object, so the caller must hold a reference while using it and must not
    // free it.
    return s == nullptr || encoding != kCFStringEncodingUTF8 ? nullptr : s->text.c_str();
}
