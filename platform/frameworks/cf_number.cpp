/*
 * Boxes integers and doubles in one number type, and exposes two static objects as the booleans. A
 * number made from an integer holds both the integer and its double form, while one made from a
 * double holds 0 as its integer, so readers must check isFloat before using that field. Reading
 * back converts to the requested type and reports whether the integer result is exact.
 */
#include "platform/frameworks/cf_number.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/frameworks/internal/cf_objects.h"

using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

bool OpaqueCFNumber::equals(const Object& other) const {
    const auto& o = static_cast<const OpaqueCFNumber&>(other);
    // With a float on either side the double forms decide, so integer 3 equals 3.0.
    if (isFloat || o.isFloat) {
        return real == o.real;
    }
    return integer == o.integer;
}

CFHashCode OpaqueCFNumber::hash() const {
    // Hashes the double form even for integers, because 3 and 3.0 compare equal and must hash
    // alike.
    return std::hash<double>{}(real);
}

namespace {

const OpaqueCFBoolean kTrue{true};
const OpaqueCFBoolean kFalse{false};

template <class T>
T load(const void* value) {
    T v;
    // Copying bytes avoids assuming that the caller's untyped pointer is aligned for T.
    std::memcpy(&v, value, sizeof v);
    return v;
}

template <class T>
void store(void* out, T v) {
    std::memcpy(out, &v, sizeof v);
}

// Whether an integer value fits type T.
template <class T>
bool fits(int64_t v) {
    // The limits are widened to int64_t before comparing: for int32_t, 2147483647 fits and
    // 2147483648 does not.
    return v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
           v <= static_cast<int64_t>(std::numeric_limits<T>::max());
}

}  // namespace

const CFBooleanRef kCFBooleanTrue = toRef<CFBooleanRef>(const_cast<OpaqueCFBoolean*>(&kTrue));
const CFBooleanRef kCFBooleanFalse = toRef<CFBooleanRef>(const_cast<OpaqueCFBoolean*>(&kFalse));

CFTypeID CFBooleanGetTypeID(void) {
    return OpaqueCFBoolean::kTypeID;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    const auto* b = as<OpaqueCFBoolean>(boolean);
    return b != nullptr && b->value;
}

CFTypeID CFNumberGetTypeID(void) {
    return OpaqueCFNumber::kTypeID;
}

CFNumberRef CFNumberCreate(CFAllocatorRef /*allocator*/, CFNumberType type, const void* value) {
    if (value == nullptr) {
        return nullptr;
    }
    switch (type) {
        case kCFNumberSInt32Type:
        case kCFNumberIntType: {
            const auto v = load<int32_t>(value);
            return toRef<CFNumberRef>(make<OpaqueCFNumber>(false, v, static_cast<double>(v)));
        }
        case kCFNumberSInt64Type: {
            const auto v = load<int64_t>(value);
            return toRef<CFNumberRef>(make<OpaqueCFNumber>(false, v, static_cast<double>(v)));
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: {
            const auto v = load<double>(value);
            return toRef<CFNumberRef>(make<OpaqueCFNumber>(true, 0, v));
        }
        default:
            return nullptr;
    }
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    const auto* n = as<OpaqueCFNumber>(number);
    if (n == nullptr || value == nullptr) {
        return false;
    }
    // The bound lies just under 2^63, so the cast to int64_t below stays in range; NaN and
    // infinities are ruled out first.
    const bool integral =
        !n->isFloat ||
        (std::isfinite(n->real) && std::trunc(n->real) == n->real && std::fabs(n->real) < 9.2e18);
    const int64_t asInteger =
        n->isFloat ? (integral ? static_cast<int64_t>(n->real) : 0) : n->integer;
    switch (type) {
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            // The output is written even when the result is false: 2.5 stores 0, because a float
            // that is not integral is replaced by 0 above.
            store(value, static_cast<int32_t>(asInteger));
            return integral && fits<int32_t>(asInteger);
        case kCFNumberSInt64Type:
            store(value, asInteger);
            return integral;
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
            store(value, n->real);
            return true;
        default:
            return false;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    const auto* n = as<OpaqueCFNumber>(number);
    return n != nullptr && n->isFloat;
}
