// The installer's work on folder trees, all through descriptors so that no path is looked up
// twice and no link is ever followed: copying a bundle tree into a new folder, removing a tree,
// and putting a finished copy in place of the installed one.
#pragma once

#include <string>

#include "platform/system/expected.h"

namespace lumivar::platform {

// Copies the folder open as sourceFd into the new folder name inside destinationFd. Only
// regular files and folders are taken, each opened without following a link and checked on the
// descriptor that was opened: a link, FIFO, device or socket anywhere, an entry owned by
// another user than this process's or root, or writable by group or others, refuses the copy.
// Folders are made 0755 and files 0644, or 0755 when the source is executable by anyone (never
// setuid, setgid or sticky), owned by root when this process is root. The reason in one line,
// relative to the bundle, when it fails; what was copied by then stays for the caller to
// remove.
[[nodiscard]] Expected<void> copyTree(int sourceFd, int destinationFd, const std::string& name);

// Removes name inside folderFd and, when it is a folder, everything in it, following no link;
// nothing there is success. The reason in one line when it fails.
[[nodiscard]] Expected<void> removeTree(int folderFd, const std::string& name);

// How a finished copy takes the installed bundle's place.
enum class SwapMethod {
    // One renameat2(RENAME_EXCHANGE); where the file system refuses it (EINVAL, ENOSYS, or
    // EXDEV from overlayfs for a folder of a lower layer), the fallback below.
    exchange,
    // The installed bundle renamed aside, the copy renamed into place, the installed one put
    // back when that fails: for a moment nothing is installed. Where the installed folder
    // cannot be renamed at all (EXDEV), it is removed first.
    renameAside,
};

// Puts the folder staged in place of installed, both inside folderFd, and removes what was
// installed. Nothing on success; otherwise the reason in one line, with installed as it was.
[[nodiscard]] Expected<void> swapIntoPlace(int folderFd, const std::string& staged,
                                           const std::string& installed,
                                           SwapMethod method = SwapMethod::exchange);

}  // namespace lumivar::platform
