// LoadableLibrary: a shared object opened in this process (a plug-in's executable), its exported
// symbols looked up by name, and the loader's reason when it cannot be opened. Closing the
// object drops the reference it holds; the system unloads the shared object with the last one.
#pragma once

#include <filesystem>
#include <string>

#include "platform/frameworks/cf_base.h"
#include "platform/system/expected.h"

namespace lumivar {

class LUMIVAR_PLATFORM_API LoadableLibrary {
  public:
    // Either the opened library or the loader's reason in one line.
    using OpenResult = Expected<LoadableLibrary>;

    // Opens the shared object at path (loading it unless this process has it loaded already),
    // binds all its symbols now and keeps them out of the symbols later libraries see.
    [[nodiscard]] static OpenResult open(const std::filesystem::path& path);
    // The shared object at path only when this process has it loaded already; never loads it.
    [[nodiscard]] static OpenResult openLoaded(const std::filesystem::path& path);
    // Loads what the file at path holds now as a new image, also when this process has a library
    // of that path or of that file loaded already (the loader would hand that one out again): the
    // bytes are copied into an anonymous file of this process's own, which is opened instead.
    // That file stays open as long as the library is held, or kept loaded, so that no later copy
    // can be mistaken for it; nothing is left on disk.
    [[nodiscard]] static OpenResult openCopy(const std::filesystem::path& path);

    LoadableLibrary(LoadableLibrary&& other) noexcept;
    LoadableLibrary& operator=(LoadableLibrary&& other) noexcept;
    LoadableLibrary(const LoadableLibrary&) = delete;
    LoadableLibrary& operator=(const LoadableLibrary&) = delete;
    ~LoadableLibrary();

    // The address of the exported symbol name, or null when the library exports none by it.
    [[nodiscard]] void* symbol(const std::string& name) const;
    // The same for an exported function of type Signature: function<int(int)>("twice").
    template <class Signature>
    [[nodiscard]] Signature* function(const std::string& name) const {
        return reinterpret_cast<Signature*>(symbol(name));
    }

    // Leaves the library loaded for the rest of the process, for code of it that stays in use
    // (threads it started, objects it handed out); this object no longer holds it.
    void keepLoaded();

  private:
    explicit LoadableLibrary(void* handle, int image = -1) : handle_(handle), image_(image) {}
    void close();

    void* handle_ = nullptr;  // null once moved from or kept loaded
    int image_ = -1;          // the anonymous copy openCopy loaded, open while handle_ is held
};

}  // namespace lumivar
