// What a plug-in bundle's Info.plist says about it: the executable's name, identity and version,
// and the factory functions registered for the DAL plug-in type, in registration order.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace lumivar {

struct BundleInfo {
    std::string executable;  // a plain file name inside Contents/Linux
    std::string identifier;
    std::string version;
    std::vector<std::string> dalFactoryNames;  // never empty
};

// The reason in one line when the file is missing, unreadable, not a property list, or lacks
// what loading needs (an executable name that stays inside the bundle, a DAL factory).
using BundleInfoResult = std::variant<BundleInfo, std::string>;

[[nodiscard]] BundleInfoResult readBundleInfo(const std::filesystem::path& infoPlist);

}  // namespace lumivar
