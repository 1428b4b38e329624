/*
 * Keeps key-value pairs in a vector, in the order the keys were first added. Two flags chosen at
 * creation say whether keys and values are owned references; they also choose between CFEqual and
 * plain address comparison. Both creation with pairs and later changes go through set, which keeps
 * keys unique and reference counts balanced, while lookups and equality go through find.
 */
#include "platform/frameworks/cf_dictionary.h"

#include "platform/frameworks/internal/cf_objects.h"
#include "platform/frameworks/internal/cf_type_callbacks.h"

using lumivar::platform::as;
using lumivar::platform::equalTypeValues;
using lumivar::platform::hashTypeValue;
using lumivar::platform::make;
using lumivar::platform::releaseTypeValue;
using lumivar::platform::retainTypeValue;
using lumivar::platform::toRef;

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, retainTypeValue, releaseTypeValue, nullptr, equalTypeValues, hashTypeValue};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, retainTypeValue, releaseTypeValue, nullptr, equalTypeValues};

OpaqueCFDictionary::~OpaqueCFDictionary() {
    for (auto& [key, value] : entries) {
        if (retainsKeys) {
            CFRelease(key);
        }
        if (retainsValues) {
            CFRelease(value);
        }
    }
}

const void* OpaqueCFDictionary::find(const void* key) const {
    // A linear scan: the hash callback is not consulted, so the cost grows with the number of
    // entries. A key stored with a null value gives the same result as an absent key.
    for (const auto& [k, v] : entries) {
        if (retainsKeys ? CFEqual(k, key) : k == key) {
            return v;
        }
    }
    return nullptr;
}

void OpaqueCFDictionary::set(const void* key, const void* value) {
    // Retained before the old value is released: if both are the same object and the dictionary
    // holds its last reference, the other order would free it.
    if (retainsValues) {
        CFRetain(value);
    }
    for (auto& entry : entries) {
        if (retainsKeys ? CFEqual(entry.first, key) : entry.first == key) {
            if (retainsValues) {
                CFRelease(entry.second);
            }
            // The stored key stays in place, so the equal key passed in is not retained.
            entry.second = value;
            return;
        }
    }
    try {
        entries.emplace_back(key, value);
    } catch (...) {
        // Undoes the retain above; the key has not been retained yet, so a failed insert leaves
        // both counts as they were.
        if (retainsValues) {
            CFRelease(value);
        }
        throw;
    }
    if (retainsKeys) {
        CFRetain(key);
    }
}

bool OpaqueCFDictionary::equals(const Object& other) const {
    const auto& o = static_cast<const OpaqueCFDictionary&>(other);
    if (entries.size() != o.entries.size()) {
        return false;
    }
    // Order does not matter: {a: 1, b: 2} equals {b: 2, a: 1}. Sizes already match and keys are
    // unique, so looking up each key on one side is enough.
    for (const auto& [k, v] : entries) {
        const void* theirs = o.find(k);
        if (theirs == nullptr || !(retainsValues ? CFEqual(v, theirs) : v == theirs)) {
            return false;
        }
    }
    return true;
}

CFTypeID CFDictionaryGetTypeID(void) {
    return OpaqueCFDictionary::kTypeID;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef /*allocator*/, CFIndex /*capacity*/,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    // Only the presence of a retain callback counts; the callback itself is not called, and
    // ownership goes through CFRetain and CFRelease.
    const bool keys = keyCallBacks != nullptr && keyCallBacks->retain != nullptr;
    const bool values = valueCallBacks != nullptr && valueCallBacks->retain != nullptr;
    return toRef<CFMutableDictionaryRef>(make<OpaqueCFDictionary>(keys, values));
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (count < 0 || (count > 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(allocator, count, keyCallBacks, valueCallBacks);
    auto* dictionary = as<OpaqueCFDictionary>(d);
    if (dictionary == nullptr) {
        return nullptr;
    }
    try {
        for (CFIndex i = 0; i < count; ++i) {
            // A repeated key replaces the earlier value: keys a, b, a with values 1, 2, 3 give the
            // entries (a, 3), (b, 2) and a count of 2.
            dictionary->set(keys[i], values[i]);
        }
    } catch (...) {
        // Destroys the partly filled dictionary, which releases the pairs already set.
        dictionary->release();
        return nullptr;
    }
    return d;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    if (auto* d = as<OpaqueCFDictionary>(dictionary)) {
        try {
            d->set(key, value);
        } catch (...) {
            // Out of memory: the dictionary keeps its old contents.
        }
    }
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    const auto* d = as<OpaqueCFDictionary>(dictionary);
    return d == nullptr ? 0 : static_cast<CFIndex>(d->entries.size());
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    const auto* d = as<OpaqueCFDictionary>(dictionary);
    return d == nullptr ? nullptr : d->find(key);
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys,
                                  const void** values) {
    const auto* d = as<OpaqueCFDictionary>(dictionary);
    if (d == nullptr) {
        return;
    }
    // The same index in both arrays belongs to one pair. The pointers are borrowed, with no
    // reference added.
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys != nullptr) {
            keys[i] = d->entries[i].first;
        }
        if (values != nullptr) {
            values[i] = d->entries[i].second;
        }
    }
}
