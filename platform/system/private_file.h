// Files only this user may read: keys, tokens, and the endpoint a local service tells the
// user's other processes. Written in one step with mode 0600 in a 0700 folder; read only when
// they still are private to this user, regular and small. Also what a per-user service needs to
// be the user's only one and to talk to this user's processes alone: a lock file and the user
// at the other end of a local socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frameworks/cf_base.h"
#include "platform/system/expected.h"
#include "platform/system/file_descriptor.h"

namespace lumivar {

// Replaces path with contents: the folders are made 0700 where missing, the file is written
// beside it with mode 0600 from the start and renamed over it. Why not when any step fails;
// path is then unchanged.
[[nodiscard]] LUMIVAR_PLATFORM_API Expected<void> writePrivateFile(
    const std::filesystem::path& path, std::string_view contents);

// The contents of path when it is a regular file (no link followed) owned by this process's
// user, with no permission for group or others, and at most maxBytes long. Otherwise why not, in
// a few words ("missing", "open to group or others", "owned by user 1001", ...).
[[nodiscard]] LUMIVAR_PLATFORM_API Expected<std::string> readPrivateFile(
    const std::filesystem::path& path, size_t maxBytes);

// The addresses of this computer's network interfaces that are up, loopback left out, as text
// (IPv4 dotted, IPv6 without zone), each once.
[[nodiscard]] LUMIVAR_PLATFORM_API std::vector<std::string> localNetworkAddresses();

// An exclusive lock on path (made 0600, its folders 0700 where missing), held while the
// descriptor is open; the system lets go when the process ends, however it ends. Why not:
// "held by another process", or the reason it cannot be opened.
[[nodiscard]] LUMIVAR_PLATFORM_API Expected<FileDescriptor> lockPrivateFile(
    const std::filesystem::path& path);

// The user id of the process at the other end of the connected local (Unix) socket fd, as the
// system recorded it at connect; none when the system cannot say.
[[nodiscard]] LUMIVAR_PLATFORM_API std::optional<uint32_t> socketPeerUserId(int fd);

// This computer's host name, as the system has it; empty when it has none.
[[nodiscard]] LUMIVAR_PLATFORM_API std::string localHostName();

}  // namespace lumivar
