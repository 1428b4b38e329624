// A bundle's Contents/Info.plist read with libplist (XML or binary): the string values the
// installer and the app need from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumivar {

// The string value of key in the dictionary stored at bundle/Contents/Info.plist; nothing when
// the file cannot be read as a dictionary, has no such key, or holds something else than a
// string under it.
[[nodiscard]] std::optional<std::string> bundleString(const std::filesystem::path& bundle,
                                                      const char* key);

}  // namespace lumivar
