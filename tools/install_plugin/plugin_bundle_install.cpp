#include "tools/install_plugin/plugin_bundle_install.h"

#include <initializer_list>
#include <string_view>
#include <system_error>

#include "tools/install_plugin/bundle_property_list.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

// Concatenates by appending: GCC 12 at -O3 warns (-Wrestrict) of literal + std::string.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string failure(const std::string& what, const std::error_code& error) {
    return joined({what, ": ", error.message()});
}

// The hidden names beside destination: neither ends in ".plugin", so the camera host never
// loads them.
fs::path besideDestination(const fs::path& destination, const char* suffix) {
    return destination.parent_path() / joined({".", destination.filename().string(), suffix});
}

bool isPresent(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Group and others lose write permission on everything copied (a bundle the camera host loads
// into every camera client must not be changed by other users); links keep theirs.
std::optional<std::string> restrictWrites(const fs::path& root) {
    constexpr auto kWrites = fs::perms::group_write | fs::perms::others_write;
    std::error_code error;
    fs::permissions(root, kWrites, fs::perm_options::remove, error);
    if (error) {
        return failure("cannot set the permissions of the copy", error);
    }
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_symlink(error)) {
            continue;
        }
        fs::permissions(it->path(), kWrites, fs::perm_options::remove, error);
    }
    if (error) {
        return failure("cannot set the permissions of the copy", error);
    }
    return std::nullopt;
}

std::optional<std::string> copyBundle(const fs::path& source, const fs::path& copy) {
    std::error_code error;
    fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        return failure("cannot copy the bundle", error);
    }
    if (auto restricted = restrictWrites(copy)) {
        return restricted;
    }
    // What was copied must be a bundle too: a source changed while it was copied is refused.
    if (auto refused = notAPluginBundle(copy)) {
        return joined({"the copy is not complete: ", *refused});
    }
    return std::nullopt;
}

// Moves the complete copy into place; the earlier bundle is put back when that fails.
std::optional<std::string> replace(const fs::path& copy, const fs::path& destination) {
    const fs::path previous = besideDestination(destination, ".previous");
    std::error_code error;
    fs::remove_all(previous, error);
    const bool hadPrevious = isPresent(destination);
    if (hadPrevious) {
        fs::rename(destination, previous, error);
        if (error) {
            return failure("cannot move the installed bundle aside", error);
        }
    }
    fs::rename(copy, destination, error);
    if (error) {
        std::error_code restoring;
        if (hadPrevious) {
            fs::rename(previous, destination, restoring);
        }
        return failure("cannot move the copy into place", error);
    }
    // The new bundle is in place; a leftover of the old one is only clutter, removed next time.
    fs::remove_all(previous, error);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> notAPluginBundle(const fs::path& source) {
    const std::optional<std::string> executable = bundleString(source, "CFBundleExecutable");
    if (!executable) {
        return joined(
            {"no readable Contents/Info.plist naming a CFBundleExecutable in ", source.string()});
    }
    if (!isPlainFileName(*executable)) {
        return joined({"CFBundleExecutable is not a plain file name in ", source.string()});
    }
    std::error_code error;
    const fs::path file = source / "Contents" / "Linux" / *executable;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) {
        return joined({"no file Contents/Linux/", *executable, " in ", source.string()});
    }
    return std::nullopt;
}

std::optional<std::string> installPluginBundle(const fs::path& source,
                                               const fs::path& destination) {
    if (auto refused = notAPluginBundle(source)) {
        return refused;
    }
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error) {
        return failure(joined({"cannot make ", destination.parent_path().string()}), error);
    }
    const fs::path copy = besideDestination(destination, ".installing");
    // A copy left by an installation that was killed is not to be mixed with this one.
    fs::remove_all(copy, error);
    if (error) {
        return failure(joined({"cannot remove ", copy.string()}), error);
    }
    if (auto failed = copyBundle(source, copy)) {
        std::error_code cleaning;
        fs::remove_all(copy, cleaning);
        return failed;
    }
    return replace(copy, destination);
}

}  // namespace lumivar
