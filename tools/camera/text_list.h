// joined: a list of names as a line shows it: "a", "a, b, c", or with another word before the
// last one, "a, b and c".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumivar {

// The items with ", " between them, and beforeLast (", " unless given, " and ", " or ") between
// the last two.
[[nodiscard]] inline std::string joined(const std::vector<std::string>& items,
                                        std::string_view beforeLast = ", ") {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? beforeLast : std::string_view(", ");
        }
        text += items[i];
    }
    return text;
}

}  // namespace lumivar
