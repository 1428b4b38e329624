// LoadableLibrary: a shared object opened in this process (a plug-in's executable), its exported
// symbols looked up by name, and the loader's reason when it cannot be opened. Closing the
// object drops the reference it holds; the system unloads the shared object with the last one.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

class LUMIVAR_PLATFORM_API LoadableLibrary {
  public:
    // Either the opened library or the loader's reason in one line.
    using OpenResult = std::variant<LoadableLibrary, std::string>;

    // Opens the shared object at path (loading it unless this process has it loaded already),
    // binds all its symbols now and keeps them out of the symbols later libraries see.
    [[nodiscard]] static OpenResult open(const std::filesystem::path& path);
    // The shared object at path only when this process has it loaded already; never loads it.
    [[nodiscard]] static OpenResult openLoaded(const std::filesystem::path& path);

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
    explicit LoadableLibrary(void* handle) : handle_(handle) {}

    void* handle_ = nullptr;  // null once moved from or kept loaded
};

}  // namespace lumivar
