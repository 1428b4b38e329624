// The container callbacks of the CFType tables: values are counted references, compared and
// hashed by content. Shared by arrays and dictionaries.
#pragma once

#include "platform/frameworks/cf_base.h"

namespace lumivar::platform {

inline const void* retainTypeValue(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
inline void releaseTypeValue(CFAllocatorRef, const void* value) {
    CFRelease(value);
}
inline Boolean equalTypeValues(const void* a, const void* b) {
    return CFEqual(a, b);
}
inline CFHashCode hashTypeValue(const void* value) {
    return CFHash(value);
}

}  // namespace lumivar::platform
