#include "platform/system/loadable_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace lumivar {
namespace {

// The loader's text for the call that just failed.
LoadableLibrary::OpenResult lastError(const char* fallback) {
    const char* text = dlerror();
    return Unexpected(text != nullptr ? text : fallback);
}

std::string errorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Copies what is left to read of from into to; false with errno set on a failure.
bool copyAll(int from, int to) {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += put;
        }
    }
}

}  // namespace

LoadableLibrary::OpenResult LoadableLibrary::open(const std::filesystem::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return lastError("unknown error");
    }
    return LoadableLibrary(handle);
}

LoadableLibrary::OpenResult LoadableLibrary::openLoaded(const std::filesystem::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) {
        return lastError("not loaded in this process");
    }
    return LoadableLibrary(handle);
}

LoadableLibrary::OpenResult LoadableLibrary::openCopy(const std::filesystem::path& path) {
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (source < 0) {
        return Unexpected(errorText("cannot open " + path.string()));
    }
    struct stat status {};
    if (::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(source);
        return Unexpected(path.string() + ": not a regular file");
    }
    const int image = ::memfd_create(path.filename().c_str(), MFD_CLOEXEC);
    if (image < 0) {
        ::close(source);
        return Unexpected(errorText("cannot make a copy of " + path.string()));
    }
    const bool copied = copyAll(source, image);
    const int copyError = errno;
    ::close(source);
    if (!copied) {
        ::close(image);
        errno = copyError;
        return Unexpected(errorText("cannot copy " + path.string()));
    }
    // The loader knows the copy by this name; its number is not reused while the copy is open.
    // The process's number, not "self": a symbolizer started to read this image resolves it.
    const std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(image);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        OpenResult reason = lastError("unknown error");
        ::close(image);
        return reason;
    }
    return LoadableLibrary(handle, image);
}

LoadableLibrary::LoadableLibrary(LoadableLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), image_(std::exchange(other.image_, -1)) {}

LoadableLibrary& LoadableLibrary::operator=(LoadableLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        image_ = std::exchange(other.image_, -1);
    }
    return *this;
}

LoadableLibrary::~LoadableLibrary() {
    close();
}

void LoadableLibrary::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    if (image_ >= 0) {
        ::close(image_);
        image_ = -1;
    }
}

void* LoadableLibrary::symbol(const std::string& name) const {
    return handle_ != nullptr ? dlsym(handle_, name.c_str()) : nullptr;
}

void LoadableLibrary::keepLoaded() {
    // The copy's descriptor stays open with it: a later copy given the same number would carry
    // the same name, and the loader would take it for this one.
    handle_ = nullptr;
    image_ = -1;
}

}  // namespace lumivar
