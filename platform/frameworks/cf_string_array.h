// An array of strings from UTF-8 texts, for property values that carry a list of names. A text
// that is not UTF-8 is left out.
#pragma once

#include <string>
#include <vector>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"

namespace lumivar {

[[nodiscard]] inline CFRef<CFArrayRef> stringArrayOf(const std::vector<std::string>& texts) {
    std::vector<CFRef<CFStringRef>> strings;
    std::vector<const void*> values;
    for (const auto& text : texts) {
        strings.push_back(CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8)));
        if (strings.back()) {
            values.push_back(strings.back().get());
        }
    }
    return CFRef<CFArrayRef>::adopt(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                                  static_cast<CFIndex>(values.size()),
                                                  &kCFTypeArrayCallBacks));
}

}  // namespace lumivar
