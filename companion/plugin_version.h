// A plug-in bundle's version and the order of versions that decides whether the carried bundle
// replaces the installed one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumivar {

// The string under "CFBundleVersion" in bundle/Contents/Info.plist (XML or binary). Absent when
// bundle is absent, when the file cannot be read as a dictionary (nothing installed, for one),
// when the key is missing and when its value is not a string.
[[nodiscard]] std::optional<std::string> pluginVersion(
    const std::optional<std::filesystem::path>& bundle);

// Versions sort as text, character by character by Unicode code point, a proper prefix first:
// "1.10" before "1.2", "10" before "9". Installed copies rely on this order, so it is kept even
// where it is not the numeric one.
[[nodiscard]] bool versionSortsBefore(const std::string& earlier, const std::string& later);

}  // namespace lumivar
