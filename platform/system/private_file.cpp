#include "platform/system/private_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivar {

namespace {

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Makes each missing folder of path 0700; existing ones are left as they are.
Expected<void> makePrivateFolders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return {};
    }
    std::error_code code;
    if (std::filesystem::is_directory(folder, code)) {
        return {};
    }
    if (auto made = makePrivateFolders(folder.parent_path()); !made) {
        return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Unexpected(systemError("cannot make " + folder.string()));
    }
    return {};
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

Expected<void> writePrivateFile(const std::filesystem::path& path, std::string_view contents) {
    if (auto made = makePrivateFolders(path.parent_path()); !made) {
        return made;
    }
    const std::filesystem::path temporary =
        path.string() + ".new-" + std::to_string(static_cast<long>(::getpid()));
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Unexpected(systemError("cannot write " + temporary.string()));
    }
    // The umask only takes bits away; a mode left over from an earlier file of that name is set
    // right here.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    std::string error;
    if (!written) {
        error = systemError("cannot write " + temporary.string());
    }
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot replace " + path.string());
    }
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return Unexpected(std::move(error));
    }
    return {};
}

Expected<std::string> readPrivateFile(const std::filesystem::path& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return Unexpected(errno == ENOENT  ? "missing"
                          : errno == ELOOP ? "a symbolic link"
                                           : std::strerror(errno));
    }
    // Checked on the open file, so that what is checked is what is read.
    struct stat status {};
    std::string reason;
    std::string contents;
    if (::fstat(fd, &status) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        reason = "owned by user " + std::to_string(status.st_uid);
    } else if ((status.st_mode & 077) != 0) {
        reason = "open to group or others";
    } else if (static_cast<unsigned long long>(status.st_size) > maxBytes) {
        reason = "longer than " + std::to_string(maxBytes) + " bytes";
    } else {
        contents.resize(static_cast<size_t>(status.st_size));
        size_t have = 0;
        while (have < contents.size()) {
            const ssize_t got = ::read(fd, contents.data() + have, contents.size() - have);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            have += static_cast<size_t>(got);
        }
        contents.resize(have);
    }
    ::close(fd);
    if (!reason.empty()) {
        return Unexpected(std::move(reason));
    }
    return contents;
}

std::vector<std::string> localNetworkAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (entry->ifa_addr->sa_family == AF_INET) {
            address = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        } else {
            continue;
        }
        if (::inet_ntop(entry->ifa_addr->sa_family, address, text, sizeof text) &&
            std::find(out.begin(), out.end(), text) == out.end()) {
            out.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return out;
}

Expected<FileDescriptor> lockPrivateFile(const std::filesystem::path& path) {
    if (auto made = makePrivateFolders(path.parent_path()); !made) {
        return Unexpected(std::move(made).error());
    }
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) {
        return Unexpected(systemError("cannot open " + path.string()));
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return Unexpected(std::string("held by another process"));
        }
        return Unexpected(systemError("cannot lock " + path.string()));
    }
    return file;
}

std::optional<uint32_t> socketPeerUserId(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(credentials.uid);
}

std::string localHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace lumivar
