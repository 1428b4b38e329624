// The one reader of a plug-in bundle's Info.plist (libplist, XML or binary): the executable's name,
// identity and version, and the factory functions registered for the DAL plug-in type, in
// registration order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/expected.h"

namespace lumivar {

struct BundleInfo {
    std::string executable;  // a plain file name inside Contents/Linux
    std::string identifier;
    std::string version;
    std::vector<std::string> dalFactoryNames;  // never empty
};

// The reason in one line when the file is missing, unreadable, not a property list, or lacks
// what loading needs (an executable name that stays inside the bundle, a DAL factory).
using BundleInfoResult = Expected<BundleInfo>;

[[nodiscard]] BundleInfoResult readBundleInfo(const std::filesystem::path& infoPlist);

// The string value of key in the dictionary stored at infoPlist (XML or binary); nothing when the
// file cannot be read as a dictionary, has no such key, or holds something else than a string
// under it.
[[nodiscard]] std::optional<std::string> readBundleString(const std::filesystem::path& infoPlist,
                                                          const char* key);

}  // namespace lumivar
