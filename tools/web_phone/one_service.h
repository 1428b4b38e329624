// One browser phone service per user: what a second one says when the user's runs already.
#pragma once

#include <string_view>

namespace lumivar::webphone {

inline constexpr std::string_view kAnotherServiceRuns =
    "another lumivar-web-phone runs for this user already";

}  // namespace lumivar::webphone
