#include "platform/bundle/internal/bundle_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "platform/system/file_descriptor.h"

namespace lumivar::platform {
namespace {

// Far deeper than any bundle; keeps a hostile tree from exhausting the stack.
constexpr int kMaxDepth = 32;

std::string withError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

std::string joinedPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

struct DirectoryClose {
    void operator()(DIR* directory) const { closedir(directory); }
};

// The names in the folder open as fd, without "." and "..".
std::optional<std::vector<std::string>> entryNames(int fd) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return std::nullopt;
    }
    std::unique_ptr<DIR, DirectoryClose> directory(fdopendir(own));
    if (!directory) {
        close(own);
        return std::nullopt;
    }
    rewinddir(directory.get());
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    return names;
}

// Only what this process's user or root wrote, and nobody else can change, is copied.
std::optional<std::string> untrusted(const struct stat& status, const std::string& shown) {
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return shown + " is owned by another user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return shown + " is writable by group or others";
    }
    return std::nullopt;
}

std::optional<std::string> kindRefused(mode_t mode, const std::string& shown) {
    if (S_ISLNK(mode)) {
        return shown + " is a link";
    }
    if (!S_ISREG(mode) && !S_ISDIR(mode)) {
        return shown + " is neither a file nor a folder";
    }
    return std::nullopt;
}

// Root's files stay root's whatever group the folder would give; then the fixed mode, which
// drops any setuid, setgid or sticky bit.
std::optional<std::string> settle(int fd, mode_t mode, const std::string& shown) {
    if (geteuid() == 0 && fchown(fd, 0, 0) != 0) {
        return withError("cannot give " + shown + " to root", errno);
    }
    if (fchmod(fd, mode) != 0) {
        return withError("cannot set the permissions of " + shown, errno);
    }
    return std::nullopt;
}

std::optional<std::string> copyBytes(int from, int to, const std::string& shown) {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return withError("cannot read " + shown, errno);
        }
        if (got == 0) {
            return std::nullopt;
        }
        if (writeAll(to, std::span(reinterpret_cast<const uint8_t*>(buffer.data()),
                                   static_cast<size_t>(got)))) {
            return "cannot write " + shown;
        }
    }
}

std::optional<std::string> copyFolder(int sourceFd, int destinationFd, const std::string& shown,
                                      int depth);

std::optional<std::string> copyFile(int sourceFd, const struct stat& status, int destinationFd,
                                    const std::string& name, const std::string& shown) {
    const int made =
        openat(destinationFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (made < 0) {
        return withError("cannot make " + shown, errno);
    }
    const FileDescriptor copy(made);
    if (auto failed = copyBytes(sourceFd, copy.get(), shown)) {
        return failed;
    }
    if (fsync(copy.get()) != 0) {
        return withError("cannot write " + shown, errno);
    }
    const bool executable = (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return settle(copy.get(), executable ? 0755 : 0644, shown);
}

// A new folder name inside destinationFd, open; only this process can enter it until it is
// settled.
std::variant<FileDescriptor, std::string> makeFolder(int destinationFd, const std::string& name,
                                                     const std::string& shown) {
    if (mkdirat(destinationFd, name.c_str(), S_IRWXU) != 0) {
        return withError("cannot make " + shown, errno);
    }
    const int made =
        openat(destinationFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) {
        return withError("cannot open " + shown, errno);
    }
    return FileDescriptor(made);
}

struct OpenedEntry {
    FileDescriptor fd;
    struct stat status;
};

// The entry name of the folder sourceFolderFd, opened, when it is a regular file or a folder
// that only this process's user or root could have written.
std::variant<OpenedEntry, std::string> openEntry(int sourceFolderFd, const std::string& name,
                                                 const std::string& shown) {
    // A first look, before anything is opened: a FIFO or device is never opened at all.
    struct stat before {};
    if (fstatat(sourceFolderFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return withError("cannot read " + shown, errno);
    }
    if (auto refused = kindRefused(before.st_mode, shown)) {
        return *refused;
    }
    // What was opened is what counts: the entry may have been swapped since the first look. No
    // link is followed, and a FIFO swapped in does not block the open.
    const int opened = openat(sourceFolderFd, name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        return errno == ELOOP ? shown + " is a link" : withError("cannot open " + shown, errno);
    }
    OpenedEntry entry{FileDescriptor(opened), {}};
    if (fstat(entry.fd.get(), &entry.status) != 0) {
        return withError("cannot read " + shown, errno);
    }
    if (auto refused = kindRefused(entry.status.st_mode, shown)) {
        return *refused;
    }
    if (entry.status.st_dev != before.st_dev || entry.status.st_ino != before.st_ino) {
        return shown + " changed while it was copied";
    }
    if (auto refused = untrusted(entry.status, shown)) {
        return *refused;
    }
    return entry;
}

std::optional<std::string> copyEntry(int sourceFolderFd, int destinationFd, const std::string& name,
                                     const std::string& shown, int depth) {
    auto opened = openEntry(sourceFolderFd, name, shown);
    if (auto* refused = std::get_if<std::string>(&opened)) {
        return *refused;
    }
    const OpenedEntry& source = std::get<OpenedEntry>(opened);
    if (S_ISREG(source.status.st_mode)) {
        return copyFile(source.fd.get(), source.status, destinationFd, name, shown);
    }
    auto made = makeFolder(destinationFd, name, shown);
    if (auto* failed = std::get_if<std::string>(&made)) {
        return *failed;
    }
    const FileDescriptor& folder = std::get<FileDescriptor>(made);
    if (auto failed = copyFolder(source.fd.get(), folder.get(), shown, depth + 1)) {
        return failed;
    }
    return settle(folder.get(), 0755, shown);
}

std::optional<std::string> copyFolder(int sourceFd, int destinationFd, const std::string& shown,
                                      int depth) {
    if (depth > kMaxDepth) {
        return shown + " is nested too deeply";
    }
    const auto names = entryNames(sourceFd);
    if (!names) {
        return withError("cannot list " + (shown.empty() ? std::string("the bundle") : shown),
                         errno);
    }
    for (const std::string& name : *names) {
        if (auto failed =
                copyEntry(sourceFd, destinationFd, name, joinedPath(shown, name), depth)) {
            return failed;
        }
    }
    return std::nullopt;
}

// Removes name inside folderFd, a folder with everything in it; never follows a link.
std::optional<std::string> removeEntry(int folderFd, const std::string& name, int depth) {
    struct stat status {};
    if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::nullopt
                               : std::optional(withError("cannot read " + name, errno));
    }
    if (S_ISDIR(status.st_mode)) {
        if (depth > kMaxDepth) {
            return std::string("a folder to remove is nested too deeply");
        }
        const int opened =
            openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) {
            return withError("cannot open " + name, errno);
        }
        const FileDescriptor folder(opened);
        const auto names = entryNames(folder.get());
        if (!names) {
            return withError("cannot list " + name, errno);
        }
        for (const std::string& inner : *names) {
            if (auto failed = removeEntry(folder.get(), inner, depth + 1)) {
                return failed;
            }
        }
    }
    if (unlinkat(folderFd, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        return withError("cannot remove " + name, errno);
    }
    return std::nullopt;
}

bool isPresent(int folderFd, const std::string& name) {
    struct stat status {};
    return fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::string> renameAside(int folderFd, const std::string& staged,
                                       const std::string& installed) {
    const std::string previous = "." + installed + ".previous";
    if (auto failed = removeTree(folderFd, previous)) {
        return failed;
    }
    bool hadInstalled = isPresent(folderFd, installed);
    if (hadInstalled && renameat(folderFd, installed.c_str(), folderFd, previous.c_str()) != 0) {
        if (errno != EXDEV) {
            return withError("cannot move the installed bundle aside", errno);
        }
        // A folder that cannot be renamed at all (overlayfs, of a lower layer) can only be
        // removed before the copy takes its name.
        if (auto failed = removeTree(folderFd, installed)) {
            return "cannot remove the installed bundle: " + *failed;
        }
        hadInstalled = false;
    }
    if (renameat(folderFd, staged.c_str(), folderFd, installed.c_str()) != 0) {
        const int error = errno;
        if (hadInstalled) {
            (void)renameat(folderFd, previous.c_str(), folderFd, installed.c_str());
        }
        return withError("cannot move the copy into place", error);
    }
    // The new bundle is in place; a leftover of the old one is only clutter, removed next time.
    (void)removeTree(folderFd, previous);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> copyTree(int sourceFd, int destinationFd, const std::string& name) {
    struct stat status {};
    if (fstat(sourceFd, &status) != 0) {
        return withError("cannot read the bundle", errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::string("the bundle is not a folder");
    }
    if (auto refused = untrusted(status, "the bundle")) {
        return refused;
    }
    auto made = makeFolder(destinationFd, name, "the copy");
    if (auto* failed = std::get_if<std::string>(&made)) {
        return *failed;
    }
    const FileDescriptor& copy = std::get<FileDescriptor>(made);
    if (auto failed = copyFolder(sourceFd, copy.get(), std::string(), 0)) {
        return failed;
    }
    if (auto failed = settle(copy.get(), 0755, "the copy")) {
        return failed;
    }
    if (fsync(copy.get()) != 0) {
        return withError("cannot write the copy", errno);
    }
    return std::nullopt;
}

std::optional<std::string> removeTree(int folderFd, const std::string& name) {
    return removeEntry(folderFd, name, 0);
}

std::optional<std::string> swapIntoPlace(int folderFd, const std::string& staged,
                                         const std::string& installed, SwapMethod method) {
    if (method == SwapMethod::exchange) {
        const bool hadInstalled = isPresent(folderFd, installed);
        const unsigned flags = hadInstalled ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameat2(folderFd, staged.c_str(), folderFd, installed.c_str(), flags) == 0) {
            // staged now holds what was installed.
            (void)removeTree(folderFd, staged);
            (void)fsync(folderFd);
            return std::nullopt;
        }
        // Refused by the file system: no exchange at all (EINVAL, ENOSYS), or not of this
        // folder (overlayfs, for a folder of a lower layer: EXDEV).
        if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
            return withError("cannot move the copy into place", errno);
        }
    }
    auto failed = renameAside(folderFd, staged, installed);
    (void)fsync(folderFd);
    return failed;
}

}  // namespace lumivar::platform
