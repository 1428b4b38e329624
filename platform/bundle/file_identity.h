// FileIdentity: what tells one version of a file from another without reading it: its device
// and inode (a file renamed into place is a new one), its size and its modification time (a
// file rewritten in place, also when the writer kept the earlier file's time on a copy of
// another size, or gave it the time of its source).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumivar {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file at path as it is now (a link is not followed); nothing when it cannot be read.
[[nodiscard]] std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

}  // namespace lumivar
