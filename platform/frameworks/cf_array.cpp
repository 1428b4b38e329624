/*
 * Keeps ordered lists as a vector of untyped pointers and serves them through C calls. One flag,
 * chosen at creation from the callback table, says whether the list owns a reference to each
 * value; appending, comparing and destroying all consult it, so they must stay in step. The public
 * calls turn a ref into the object with as, and a null result reads as an empty list or makes the
 * call do nothing.
 */
#include "platform/frameworks/cf_array.h"

#include "platform/frameworks/internal/cf_objects.h"
#include "platform/frameworks/internal/cf_type_callbacks.h"

using lumivar::platform::as;
using lumivar::platform::equalTypeValues;
using lumivar::platform::make;
using lumivar::platform::releaseTypeValue;
using lumivar::platform::retainTypeValue;
using lumivar::platform::toRef;

namespace {
// Callback tables other than the CFType one are treated alike: a retain callback means the
// container holds references.
bool retains(const CFArrayCallBacks* callBacks) {
    return callBacks != nullptr && callBacks->retain != nullptr;
}
}  // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainTypeValue, releaseTypeValue, nullptr,
                                                equalTypeValues};

OpaqueCFArray::~OpaqueCFArray() {
    // Gives back the one reference that append took for each value; raw pointers are left alone.
    if (retainsValues) {
        for (const void* v : values) {
            CFRelease(v);
        }
    }
}

bool OpaqueCFArray::equals(const Object& other) const {
    const auto& o = static_cast<const OpaqueCFArray&>(other);
    if (values.size() != o.values.size()) {
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // Contents are compared only when both arrays own their values: CFEqual treats its
        // arguments as platform objects, which a raw pointer need not be.
        const bool same = retainsValues && o.retainsValues ? CFEqual(values[i], o.values[i])
                                                           : values[i] == o.values[i];
        if (!same) {
            return false;
        }
    }
    return true;
}

void OpaqueCFArray::append(const void* value) {
    // The push can throw, so it comes before the retain; a failed push then leaves no extra
    // reference behind.
    values.push_back(value);
    if (retainsValues) {
        CFRetain(value);
    }
}

CFTypeID CFArrayGetTypeID(void) {
    return OpaqueCFArray::kTypeID;
}

CFArrayRef CFArrayCreate(CFAllocatorRef /*allocator*/, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks) {
    // A null values pointer is accepted with a count of 0 and gives an empty array.
    if (count < 0 || (values == nullptr && count > 0)) {
        return nullptr;
    }
    auto* array = make<OpaqueCFArray>(retains(callBacks));
    if (array == nullptr) {
        return nullptr;
    }
    try {
        array->values.reserve(static_cast<size_t>(count));
        for (CFIndex i = 0; i < count; ++i) {
            array->append(values[i]);
        }
    } catch (...) {
        // Drops the creation reference, so the destructor releases just the values appended so
        // far.
        array->release();
        return nullptr;
    }
    return toRef<CFArrayRef>(array);
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef /*allocator*/, CFIndex /*capacity*/,
                                       const CFArrayCallBacks* callBacks) {
    return toRef<CFMutableArrayRef>(make<OpaqueCFArray>(retains(callBacks)));
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    if (auto* a = as<OpaqueCFArray>(array)) {
        try {
            a->append(value);
        } catch (...) {
            // Out of memory: the value is not added, as if the call had not been made.
        }
    }
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    const auto* a = as<OpaqueCFArray>(array);
    return a == nullptr ? 0 : static_cast<CFIndex>(a->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    const auto* a = as<OpaqueCFArray>(array);
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->values.size()) {
        return nullptr;
    }
    // The pointer is borrowed: a caller that needs the value for longer than the array holds it
    // must retain it.
    return a->values[static_cast<size_t>(index)];
}
