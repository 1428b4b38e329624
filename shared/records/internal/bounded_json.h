// Parsing JSON text from a peer with a bound on nesting depth, checked before any value is built,
// so that hostile text can neither exhaust memory through a deep tree nor throw at the caller.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumivar::internal {

// The parsed value, or a discarded value (is_discarded()) when the text is not well-formed JSON,
// not valid UTF-8, or nests objects and arrays deeper than maxDepth. Never throws but for
// std::bad_alloc.
[[nodiscard]] nlohmann::json parseBoundedJSON(std::string_view text, size_t maxDepth);

}  // namespace lumivar::internal
