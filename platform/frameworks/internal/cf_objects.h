// The base object types (strings, numbers, booleans, data, arrays, dictionaries) as seen from
// inside platform/, for sources that build or read them directly.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/frameworks/core_foundation.h"
#include "platform/frameworks/internal/object.h"

// The text is const, so a string cannot change while a container or another thread holds a
// reference to it.
struct OpaqueCFString final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kStringTypeID;
    explicit OpaqueCFString(std::string value) : Object(kTypeID), text(std::move(value)) {}
    // For the process-wide constant strings, which release never frees.
    OpaqueCFString(std::string value, bool constant) : OpaqueCFString(std::move(value)) {
        // The flag is a plain bool that retain and release read without synchronisation, so it has
        // to be set here, before the reference can be shared.
        if (constant) {
            makeImmortal();
        }
    }
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    const std::string text;
};

// The constructor stores all three values as given and converts nothing, so whoever creates a
// number supplies both the integer and the real form.
struct OpaqueCFNumber final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kNumberTypeID;
    OpaqueCFNumber(bool floating, int64_t i, double d)
        : Object(kTypeID), isFloat(floating), integer(i), real(d) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    const bool isFloat;
    const int64_t integer;
    const double real;
};

// Equality is not overridden and thus goes by identity: two separate objects with the same value
// would compare unequal. Every instance is immortal, so retain and release leave its count alone.
struct OpaqueCFBoolean final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kBooleanTypeID;
    explicit OpaqueCFBoolean(bool v) : Object(kTypeID), value(v) { makeImmortal(); }
    const bool value;
};

struct OpaqueCFData final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kDataTypeID;
    explicit OpaqueCFData(std::vector<uint8_t> b) : Object(kTypeID), bytes(std::move(b)) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    const std::vector<uint8_t> bytes;
};

// Unlike strings and data, an array can still grow after construction, while the choice to retain
// its values is fixed.
struct OpaqueCFArray final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kArrayTypeID;
    explicit OpaqueCFArray(bool retains) : Object(kTypeID), retainsValues(retains) {}
    ~OpaqueCFArray() override;
    bool equals(const Object& other) const override;
    void append(const void* value);
    const bool retainsValues;
    // These are bare pointers: destroying the vector gives back no references, so counted values
    // depend on the destructor above.
    std::vector<const void*> values;
};

// Keys and values are retained independently of each other, as the two flags chosen at
// construction say.
struct OpaqueCFDictionary final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kDictionaryTypeID;
    OpaqueCFDictionary(bool retainKeys, bool retainValues)
        : Object(kTypeID), retainsKeys(retainKeys), retainsValues(retainValues) {}
    ~OpaqueCFDictionary() override;
    bool equals(const Object& other) const override;
    void set(const void* key, const void* value);
    const void* find(const void* key) const;
    const bool retainsKeys;
    const bool retainsValues;
    // Insertion order is kept; the maps in this system hold a handful of entries.
    std::vector<std::pair<const void*, const void*>> entries;
};
