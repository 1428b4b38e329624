// An array of strings from UTF-8 texts, for property values that carry a list of names, and an
// array of named items each with an optional path (the applications a host says consume a
// camera): a name alone where the path is empty, else a dictionary of the two under the keys
// "name" and "iconPath". A text that is not UTF-8 is left out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"

namespace lumivar {

[[nodiscard]] inline CFRef<CFStringRef> stringOf(const std::string& text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
}

[[nodiscard]] inline CFRef<CFArrayRef> arrayOf(const std::vector<CFRef<CFTypeRef>>& elements) {
    std::vector<const void*> values;
    for (const auto& element : elements) {
        if (element) {
            values.push_back(element.get());
        }
    }
    return CFRef<CFArrayRef>::adopt(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                                  static_cast<CFIndex>(values.size()),
                                                  &kCFTypeArrayCallBacks));
}

[[nodiscard]] inline CFRef<CFArrayRef> stringArrayOf(const std::vector<std::string>& texts) {
    std::vector<CFRef<CFTypeRef>> strings;
    for (const auto& text : texts) {
        strings.push_back(CFRef<CFTypeRef>::adopt(stringOf(text).release()));
    }
    return arrayOf(strings);
}

// items: (name, iconPath) pairs.
[[nodiscard]] inline CFRef<CFArrayRef> namedPathArrayOf(
    const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<CFRef<CFTypeRef>> elements;
    for (const auto& [name, path] : items) {
        auto nameString = stringOf(name);
        if (path.empty() || !nameString) {
            elements.push_back(CFRef<CFTypeRef>::adopt(nameString.release()));
            continue;
        }
        const auto pathString = stringOf(path);
        const auto nameKey = stringOf("name");
        const auto pathKey = stringOf("iconPath");
        if (!pathString || !nameKey || !pathKey) {
            continue;
        }
        const void* keys[] = {nameKey.get(), pathKey.get()};
        const void* values[] = {nameString.get(), pathString.get()};
        elements.push_back(CFRef<CFTypeRef>::adopt(
            CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks)));
    }
    return arrayOf(elements);
}

}  // namespace lumivar
