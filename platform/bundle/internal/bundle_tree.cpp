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
#include <vector>

#include "platform/system/expected.h"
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
Expected<void> untrusted(const struct stat& status, const std::string& shown) {
    if (status.st_uid != geteuid() && status.st_uid != 0) {
        return Unexpected(shown + " is owned by another user");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Unexpected(shown + " is writable by group or others");
    }
    return {};
}

Expected<void> kindRefused(mode_t mode, const std::string& shown) {
    if (S_ISLNK(mode)) {
        return Unexpected(shown + " is a link");
    }
    if (!S_ISREG(mode) && !S_ISDIR(mode)) {
        return Unexpected(shown + " is neither a file nor a folder");
    }
    return {};
}

// Root's files stay root's whatever group the folder would give; then the fixed mode, which
// drops any setuid, setgid or sticky bit.
Expected<void> settle(int fd, mode_t mode, const std::string& shown) {
    if (geteuid() == 0 && fchown(fd, 0, 0) != 0) {
        return Unexpected(withError("cannot give " + shown + " to root", errno));
    }
    if (fchmod(fd, mode) != 0) {
        return Unexpected(withError("cannot set the permissions of " + shown, errno));
    }
    return {};
}

Expected<void> copyBytes(int from, int to, const std::string& shown) {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Unexpected(withError("cannot read " + shown, errno));
        }
        if (got == 0) {
            return {};
        }
        if (writeAll(to, std::span(reinterpret_cast<const uint8_t*>(buffer.data()),
                                   static_cast<size_t>(got)))) {
            return Unexpected("cannot write " + shown);
        }
    }
}

Expected<void> copyFolder(int sourceFd, int destinationFd, const std::string& shown, int depth);

Expected<void> copyFile(int sourceFd, const struct stat& status, int destinationFd,
                        const std::string& name, const std::string& shown) {
    const int made =
        openat(destinationFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (made < 0) {
        return Unexpected(withError("cannot make " + shown, errno));
    }
    const FileDescriptor copy(made);
    if (auto done = copyBytes(sourceFd, copy.get(), shown); !done) {
        return done;
    }
    if (fsync(copy.get()) != 0) {
        return Unexpected(withError("cannot write " + shown, errno));
    }
    const bool executable = (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return settle(copy.get(), executable ? 0755 : 0644, shown);
}

// A new folder name inside destinationFd, open; only this process can enter it until it is
// settled.
Expected<FileDescriptor> makeFolder(int destinationFd, const std::string& name,
                                    const std::string& shown) {
    if (mkdirat(destinationFd, name.c_str(), S_IRWXU) != 0) {
        return Unexpected(withError("cannot make " + shown, errno));
    }
    const int made =
        openat(destinationFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) {
        return Unexpected(withError("cannot open " + shown, errno));
    }
    return FileDescriptor(made);
}

struct OpenedEntry {
    FileDescriptor fd;
    struct stat status;
};

// The entry name of the folder sourceFolderFd, opened, when it is a regular file or a folder
// that only this process's user or root could have written.
Expected<OpenedEntry> openEntry(int sourceFolderFd, const std::string& name,
                                const std::string& shown) {
    // A first look, before anything is opened: a FIFO or device is never opened at all.
    struct stat before {};
    if (fstatat(sourceFolderFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return Unexpected(withError("cannot read " + shown, errno));
    }
    if (auto checked = kindRefused(before.st_mode, shown); !checked) {
        return Unexpected(checked.error());
    }
    // What was opened is what counts: the entry may have been swapped since the first look. No
    // link is followed, and a FIFO swapped in does not block the open.
    const int opened = openat(sourceFolderFd, name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        return Unexpected(errno == ELOOP ? shown + " is a link"
                                         : withError("cannot open " + shown, errno));
    }
    OpenedEntry entry{FileDescriptor(opened), {}};
    if (fstat(entry.fd.get(), &entry.status) != 0) {
        return Unexpected(withError("cannot read " + shown, errno));
    }
    if (auto checked = kindRefused(entry.status.st_mode, shown); !checked) {
        return Unexpected(checked.error());
    }
    if (entry.status.st_dev != before.st_dev || entry.status.st_ino != before.st_ino) {
        return Unexpected(shown + " changed while it was copied");
    }
    if (auto checked = untrusted(entry.status, shown); !checked) {
        return Unexpected(checked.error());
    }
    return entry;
}

Expected<void> copyEntry(int sourceFolderFd, int destinationFd, const std::string& name,
                         const std::string& shown, int depth) {
    auto opened = openEntry(sourceFolderFd, name, shown);
    if (!opened) {
        return Unexpected(opened.error());
    }
    const OpenedEntry& source = *opened;
    if (S_ISREG(source.status.st_mode)) {
        return copyFile(source.fd.get(), source.status, destinationFd, name, shown);
    }
    auto made = makeFolder(destinationFd, name, shown);
    if (!made) {
        return Unexpected(made.error());
    }
    const FileDescriptor& folder = *made;
    if (auto done = copyFolder(source.fd.get(), folder.get(), shown, depth + 1); !done) {
        return done;
    }
    return settle(folder.get(), 0755, shown);
}

Expected<void> copyFolder(int sourceFd, int destinationFd, const std::string& shown, int depth) {
    if (depth > kMaxDepth) {
        return Unexpected(shown + " is nested too deeply");
    }
    const auto names = entryNames(sourceFd);
    if (!names) {
        return Unexpected(
            withError("cannot list " + (shown.empty() ? std::string("the bundle") : shown), errno));
    }
    for (const std::string& name : *names) {
        if (auto copied = copyEntry(sourceFd, destinationFd, name, joinedPath(shown, name), depth);
            !copied) {
            return copied;
        }
    }
    return {};
}

// Removes name inside folderFd, a folder with everything in it; never follows a link.
Expected<void> removeEntry(int folderFd, const std::string& name, int depth) {
    struct stat status {};
    if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return Unexpected(withError("cannot read " + name, errno));
    }
    if (S_ISDIR(status.st_mode)) {
        if (depth > kMaxDepth) {
            return Unexpected("a folder to remove is nested too deeply");
        }
        const int opened =
            openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) {
            return Unexpected(withError("cannot open " + name, errno));
        }
        const FileDescriptor folder(opened);
        const auto names = entryNames(folder.get());
        if (!names) {
            return Unexpected(withError("cannot list " + name, errno));
        }
        for (const std::string& inner : *names) {
            if (auto done = removeEntry(folder.get(), inner, depth + 1); !done) {
                return done;
            }
        }
    }
    if (unlinkat(folderFd, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        return Unexpected(withError("cannot remove " + name, errno));
    }
    return {};
}

bool isPresent(int folderFd, const std::string& name) {
    struct stat status {};
    return fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

Expected<void> renameAside(int folderFd, const std::string& staged, const std::string& installed) {
    const std::string previous = "." + installed + ".previous";
    if (auto done = removeTree(folderFd, previous); !done) {
        return done;
    }
    bool hadInstalled = isPresent(folderFd, installed);
    if (hadInstalled && renameat(folderFd, installed.c_str(), folderFd, previous.c_str()) != 0) {
        if (errno != EXDEV) {
            return Unexpected(withError("cannot move the installed bundle aside", errno));
        }
        // A folder that cannot be renamed at all (overlayfs, of a lower layer) can only be
        // removed before the copy takes its name.
        if (auto removed = removeTree(folderFd, installed); !removed) {
            return Unexpected("cannot remove the installed bundle: " + removed.error());
        }
        hadInstalled = false;
    }
    if (renameat(folderFd, staged.c_str(), folderFd, installed.c_str()) != 0) {
        const int error = errno;
        if (hadInstalled) {
            (void)renameat(folderFd, previous.c_str(), folderFd, installed.c_str());
        }
        return Unexpected(withError("cannot move the copy into place", error));
    }
    // The new bundle is in place; a leftover of the old one is only clutter, removed next time.
    (void)removeTree(folderFd, previous);
    return {};
}

}  // namespace

Expected<void> copyTree(int sourceFd, int destinationFd, const std::string& name) {
    struct stat status {};
    if (fstat(sourceFd, &status) != 0) {
        return Unexpected(withError("cannot read the bundle", errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return Unexpected("the bundle is not a folder");
    }
    if (auto checked = untrusted(status, "the bundle"); !checked) {
        return checked;
    }
    auto made = makeFolder(destinationFd, name, "the copy");
    if (!made) {
        return Unexpected(made.error());
    }
    const FileDescriptor& copy = *made;
    if (auto done = copyFolder(sourceFd, copy.get(), std::string(), 0); !done) {
        return done;
    }
    if (auto done = settle(copy.get(), 0755, "the copy"); !done) {
        return done;
    }
    if (fsync(copy.get()) != 0) {
        return Unexpected(withError("cannot write the copy", errno));
    }
    return {};
}

Expected<void> removeTree(int folderFd, const std::string& name) {
    return removeEntry(folderFd, name, 0);
}

Expected<void> swapIntoPlace(int folderFd, const std::string& staged, const std::string& installed,
                             SwapMethod method) {
    if (method == SwapMethod::exchange) {
        const bool hadInstalled = isPresent(folderFd, installed);
        const unsigned flags = hadInstalled ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameat2(folderFd, staged.c_str(), folderFd, installed.c_str(), flags) == 0) {
            // staged now holds what was installed.
            (void)removeTree(folderFd, staged);
            (void)fsync(folderFd);
            return {};
        }
        // Refused by the file system: no exchange at all (EINVAL, ENOSYS), or not of this
        // folder (overlayfs, for a folder of a lower layer: EXDEV).
        if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
            return Unexpected(withError("cannot move the copy into place", errno));
        }
    }
    auto swapped = renameAside(folderFd, staged, installed);
    (void)fsync(folderFd);
    return swapped;
}

}  // namespace lumivar::platform
