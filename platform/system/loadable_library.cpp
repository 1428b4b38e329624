#include "platform/system/loadable_library.h"

#include <dlfcn.h>

#include <utility>

namespace lumivar {
namespace {

// The loader's text for the call that just failed.
LoadableLibrary::OpenResult lastError(const char* fallback) {
    const char* text = dlerror();
    return std::string(text != nullptr ? text : fallback);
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

LoadableLibrary::LoadableLibrary(LoadableLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

LoadableLibrary& LoadableLibrary::operator=(LoadableLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

LoadableLibrary::~LoadableLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void* LoadableLibrary::symbol(const std::string& name) const {
    return handle_ != nullptr ? dlsym(handle_, name.c_str()) : nullptr;
}

void LoadableLibrary::keepLoaded() {
    handle_ = nullptr;
}

}  // namespace lumivar
