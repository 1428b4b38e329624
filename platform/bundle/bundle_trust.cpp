#include "platform/bundle/bundle_trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/bundle/plugin_bundle_location.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

std::string ownerName(uint32_t uid) {
    return uid == kRootUser ? std::string("root") : "user " + std::to_string(uid);
}

// Why one entry, as lstat sees it, is not trusted; shown names it in the reason.
std::optional<std::string> untrustedEntry(const fs::path& path, const std::string& shown,
                                          uint32_t owner, bool stickyAllowed) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return "cannot read " + shown + ": " + std::strerror(errno);
    }
    if (S_ISLNK(status.st_mode)) {
        return shown + " is a link";
    }
    if (status.st_uid != owner && status.st_uid != kRootUser) {
        return shown + " is owned by " + ownerName(status.st_uid) + ", not " + ownerName(owner);
    }
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(stickyAllowed && sticky)) {
        return shown + " is writable by group or others";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> untrustedPluginFolder(const fs::path& folder, uint32_t owner) {
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error) {
        return "cannot read the plug-in folder: " + error.message();
    }
    if (!fs::is_directory(real, error)) {
        return std::string("the plug-in folder is not a folder");
    }
    if (auto reason = untrustedEntry(real, "the plug-in folder", owner, false)) {
        return reason;
    }
    for (fs::path above = real.parent_path(); !above.empty(); above = above.parent_path()) {
        if (auto reason = untrustedEntry(above, above.string(), owner, true)) {
            return reason;
        }
        if (above == above.root_path()) {
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> untrustedPluginBundle(const fs::path& bundle,
                                                 const std::string& executable, uint32_t owner) {
    const std::vector<std::pair<fs::path, std::string>> entries = {
        {bundle, "the bundle"},
        {bundle / "Contents", "Contents"},
        {bundle / "Contents" / "Linux", "Contents/Linux"},
        {bundleInfoPlist(bundle), "Contents/Info.plist"},
        {bundleExecutable(bundle, executable), "Contents/Linux/" + executable},
    };
    for (const auto& [path, shown] : entries) {
        if (auto reason = untrustedEntry(path, shown, owner, false)) {
            return reason;
        }
    }
    return std::nullopt;
}

}  // namespace lumivar
