#include "platform/bundle/plugin_bundle_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
Expected<void> settleFolder(int fd, bool made, const fs::path& shown) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return Unexpected(withError("cannot read " + shown.string(), errno));
    }
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return Unexpected(shown.string() + " is owned by another user");
    }
    if (made) {
        if (geteuid() == 0 && fchown(fd, 0, 0) != 0) {
            return Unexpected(withError("cannot give " + shown.string() + " to root", errno));
        }
        if (fchmod(fd, 0755) != 0) {
            return Unexpected(withError("cannot set the permissions of " + shown.string(), errno));
        }
        return {};
    }
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!othersWrite || (status.st_mode & S_ISVTX) != 0) {
        return {};
    }
    if (status.st_uid != geteuid()) {
        return Unexpected(shown.string() + " is writable by group or others");
    }
    if (fchmod(fd, status.st_mode & 07755) != 0) {
        return Unexpected(withError("cannot set the permissions of " + shown.string(), errno));
    }
    return {};
}

// A folder on the way to the plug-in folder, made when missing; no link is followed.
Expected<FileDescriptor> openOrMakeFolder(int parentFd, const std::string& name,
                                          const fs::path& shown) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parentFd, name.c_str(), kFlags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        made = mkdirat(parentFd, name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            return Unexpected(withError("cannot make " + shown.string(), errno));
        }
        fd = openat(parentFd, name.c_str(), kFlags);
    }
    if (fd < 0) {
        return Unexpected(errno == ELOOP || errno == ENOTDIR
                              ? shown.string() + " is not a folder (a link or a file)"
                              : withError("cannot open " + shown.string(), errno));
    }
    FileDescriptor folder(fd);
    if (auto settled = settleFolder(folder.get(), made, shown); !settled) {
        return Unexpected(settled.error());
    }
    return folder;
}

Expected<FileDescriptor> openPluginFolder(const PluginInstallTarget& target) {
    const int rootFd = open(target.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        return Unexpected(withError("cannot open " + target.root.string(), errno));
    }
    FileDescriptor current(rootFd);
    fs::path shown = target.root;
    for (const fs::path& part : target.folder.relative_path()) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return Unexpected("the plug-in folder " + target.folder.string() + " leaves " +
                              target.root.string());
        }
        shown /= part;
        auto opened = openOrMakeFolder(current.get(), part.string(), shown);
        if (!opened) {
            return Unexpected(opened.error());
        }
        current = std::move(opened).value();
    }
    return current;
}

// The bundle at source, opened without following a link, in a folder nobody else may change.
Expected<FileDescriptor> openSource(const fs::path& source) {
    const fs::path folder = source.parent_path().empty() ? fs::path(".") : source.parent_path();
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return Unexpected(withError("cannot open " + folder.string(), errno));
    }
    const FileDescriptor parent(folderFd);
    struct stat status {};
    if (fstat(parent.get(), &status) != 0) {
        return Unexpected(withError("cannot read " + folder.string(), errno));
    }
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return Unexpected(folder.string() + " is owned by another user");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Unexpected(folder.string() + " is writable by group or others");
    }
    const int fd = openat(parent.get(), source.filename().c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat entry {};
        if (fstatat(parent.get(), source.filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode)) {
            return Unexpected(source.string() + " is a link");
        }
        return Unexpected(error == ENOTDIR ? source.string() + " is not a folder"
                                           : withError("no bundle at " + source.string(), error));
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

Expected<void> installPluginBundle(const fs::path& source, const PluginInstallTarget& target) {
    auto openedSource = openSource(source);
    if (!openedSource) {
        return Unexpected(openedSource.error());
    }
    const FileDescriptor& bundle = *openedSource;
    auto openedFolder = openPluginFolder(target);
    if (!openedFolder) {
        return Unexpected(openedFolder.error());
    }
    const FileDescriptor& folder = *openedFolder;
    // Two installations at once (two users' apps) would share the hidden copy: the second
    // waits for none and says so. The lock goes with the descriptor.
    if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        return Unexpected(errno == EWOULDBLOCK
                              ? std::string("another installation is running")
                              : withError("cannot lock the plug-in folder", errno));
    }

    const std::string staged = "." + target.name + ".installing";
    // A copy left by an installation that was killed is not to be mixed with this one.
    if (auto removed = platform::removeTree(folder.get(), staged); !removed) {
        return Unexpected("cannot remove an earlier copy: " + removed.error());
    }
    if (auto copied = platform::copyTree(bundle.get(), folder.get(), staged); !copied) {
        (void)platform::removeTree(folder.get(), staged);
        return Unexpected("cannot copy " + source.string() + ": " + copied.error());
    }
    // The copy is what gets installed, so the copy is what is checked: through the folder's
    // descriptor, so that it is the folder just written.
    const fs::path copy = fs::path("/proc/self/fd") / std::to_string(folder.get()) / staged;
    const BundleInfoResult checked = checkPluginBundle(copy);
    if (!checked) {
        (void)platform::removeTree(folder.get(), staged);
        return Unexpected(source.string() + " is not a plug-in bundle: " + checked.error());
    }
    auto swapped = platform::swapIntoPlace(folder.get(), staged, target.name);
    if (!swapped) {
        (void)platform::removeTree(folder.get(), staged);
    }
    return swapped;
}

void useInstallerFileMask() {
    umask(022);
}

}  // namespace lumivar
