#include "platform/bundle/plugin_bundle_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "platform/bundle/internal/bundle_tree.h"
#include "platform/bundle/plugin_bundle_check.h"
#include "platform/bundle/plugin_bundle_location.h"
#include "platform/system/file_descriptor.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

std::string withError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The umask of whoever ran the installation does not decide who may write a folder on the way:
// one just made gets 0755 (and root, when root made it), one of ours left writable to others by
// an earlier installation is closed again, one of another user is refused. A sticky folder
// (such as /tmp) is left as it is.
std::optional<std::string> settleFolder(int fd, bool made, const fs::path& shown) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return withError("cannot read " + shown.string(), errno);
    }
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return shown.string() + " is owned by another user";
    }
    if (made) {
        if (geteuid() == 0 && fchown(fd, 0, 0) != 0) {
            return withError("cannot give " + shown.string() + " to root", errno);
        }
        return fchmod(fd, 0755) == 0
                   ? std::nullopt
                   : std::optional(
                         withError("cannot set the permissions of " + shown.string(), errno));
    }
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!othersWrite || (status.st_mode & S_ISVTX) != 0) {
        return std::nullopt;
    }
    if (status.st_uid != geteuid()) {
        return shown.string() + " is writable by group or others";
    }
    if (fchmod(fd, status.st_mode & 07755) != 0) {
        return withError("cannot set the permissions of " + shown.string(), errno);
    }
    return std::nullopt;
}

// A folder on the way to the plug-in folder, made when missing; no link is followed.
std::variant<FileDescriptor, std::string> openOrMakeFolder(int parentFd, const std::string& name,
                                                           const fs::path& shown) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parentFd, name.c_str(), kFlags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        made = mkdirat(parentFd, name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            return withError("cannot make " + shown.string(), errno);
        }
        fd = openat(parentFd, name.c_str(), kFlags);
    }
    if (fd < 0) {
        return errno == ELOOP || errno == ENOTDIR
                   ? shown.string() + " is not a folder (a link or a file)"
                   : withError("cannot open " + shown.string(), errno);
    }
    FileDescriptor folder(fd);
    if (auto refused = settleFolder(folder.get(), made, shown)) {
        return *refused;
    }
    return folder;
}

std::variant<FileDescriptor, std::string> openPluginFolder(const PluginInstallTarget& target) {
    const int rootFd = open(target.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        return withError("cannot open " + target.root.string(), errno);
    }
    FileDescriptor current(rootFd);
    fs::path shown = target.root;
    for (const fs::path& part : target.folder.relative_path()) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return "the plug-in folder " + target.folder.string() + " leaves " +
                   target.root.string();
        }
        shown /= part;
        auto opened = openOrMakeFolder(current.get(), part.string(), shown);
        if (auto* reason = std::get_if<std::string>(&opened)) {
            return *reason;
        }
        current = std::get<FileDescriptor>(std::move(opened));
    }
    return current;
}

// The bundle at source, opened without following a link, in a folder nobody else may change.
std::variant<FileDescriptor, std::string> openSource(const fs::path& source) {
    const fs::path folder = source.parent_path().empty() ? fs::path(".") : source.parent_path();
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return withError("cannot open " + folder.string(), errno);
    }
    const FileDescriptor parent(folderFd);
    struct stat status {};
    if (fstat(parent.get(), &status) != 0) {
        return withError("cannot read " + folder.string(), errno);
    }
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return folder.string() + " is owned by another user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return folder.string() + " is writable by group or others";
    }
    const int fd = openat(parent.get(), source.filename().c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat entry {};
        if (fstatat(parent.get(), source.filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode)) {
            return source.string() + " is a link";
        }
        return error == ENOTDIR ? source.string() + " is not a folder"
                                : withError("no bundle at " + source.string(), error);
    }
    return FileDescriptor(fd);
}

}  // namespace

PluginInstallTarget PluginInstallTarget::system() {
    return {"/", fs::path(kPluginFolder).relative_path(), kInstalledPluginName};
}

PluginInstallTarget PluginInstallTarget::inFolder(const fs::path& pluginFolder) {
    const fs::path folder = pluginFolder.lexically_normal();
    const fs::path name =
        folder.has_filename() ? folder.filename() : folder.parent_path().filename();
    const fs::path parent =
        folder.has_filename() ? folder.parent_path() : folder.parent_path().parent_path();
    return {parent.empty() ? fs::path(".") : parent, name, kInstalledPluginName};
}

std::optional<std::string> installPluginBundle(const fs::path& source,
                                               const PluginInstallTarget& target) {
    auto openedSource = openSource(source);
    if (auto* reason = std::get_if<std::string>(&openedSource)) {
        return *reason;
    }
    const FileDescriptor& bundle = std::get<FileDescriptor>(openedSource);
    auto openedFolder = openPluginFolder(target);
    if (auto* reason = std::get_if<std::string>(&openedFolder)) {
        return *reason;
    }
    const FileDescriptor& folder = std::get<FileDescriptor>(openedFolder);
    // Two installations at once (two users' apps) would share the hidden copy: the second
    // waits for none and says so. The lock goes with the descriptor.
    if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? std::string("another installation is running")
                                    : withError("cannot lock the plug-in folder", errno);
    }

    const std::string staged = "." + target.name + ".installing";
    // A copy left by an installation that was killed is not to be mixed with this one.
    if (auto failed = platform::removeTree(folder.get(), staged)) {
        return "cannot remove an earlier copy: " + *failed;
    }
    if (auto failed = platform::copyTree(bundle.get(), folder.get(), staged)) {
        (void)platform::removeTree(folder.get(), staged);
        return "cannot copy " + source.string() + ": " + *failed;
    }
    // The copy is what gets installed, so the copy is what is checked: through the folder's
    // descriptor, so that it is the folder just written.
    const fs::path copy = fs::path("/proc/self/fd") / std::to_string(folder.get()) / staged;
    const BundleInfoResult checked = checkPluginBundle(copy);
    if (const auto* reason = std::get_if<std::string>(&checked)) {
        (void)platform::removeTree(folder.get(), staged);
        return source.string() + " is not a plug-in bundle: " + *reason;
    }
    if (auto failed = platform::swapIntoPlace(folder.get(), staged, target.name)) {
        (void)platform::removeTree(folder.get(), staged);
        return *failed;
    }
    return std::nullopt;
}

void useInstallerFileMask() {
    umask(022);
}

}  // namespace lumivar
