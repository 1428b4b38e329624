// Desktop entries as the platform reads them (the freedesktop.org desktop entry and base
// directory rules): the data folders in order of precedence, the installed entries with their
// desktop file ids, and the keys of an entry's main group that the platform uses. Shared by the
// running applications and the desktop identities of applications known by id or program.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumivar::platform {

// The value of an environment variable; empty when unset.
std::string environmentValue(const char* name);

std::vector<std::string> splitText(std::string_view text, char separator);

// $XDG_DATA_HOME (default ~/.local/share), then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share); relative paths in the variables are ignored, as XDG asks.
std::vector<std::filesystem::path> dataFolders();

// Name keys in order of preference for the locale of LC_ALL, LC_MESSAGES or LANG:
// Name[ll_CC@MOD], Name[ll_CC], Name[ll@MOD], Name[ll], then Name.
std::vector<std::string> nameKeys();

struct DesktopEntry {
    bool isApplication = true;
    bool hidden = false;
    bool noDisplay = false;
    bool dbusActivatable = false;
    std::string exec;
    std::string icon;
    // Localized names found, by key.
    std::unordered_map<std::string, std::string> names;
};

// The main group of the entry at path; not an application when it is none, has no Exec, or is
// above a size no desktop entry reaches.
DesktopEntry readEntry(const std::filesystem::path& path, const std::vector<std::string>& keys);

std::optional<std::string> localizedName(const DesktopEntry& entry,
                                         const std::vector<std::string>& keys);

// The first word of an Exec value (already unescaped): unquoted, field codes dropped.
std::string execProgram(std::string_view exec);

// Each installed entry in order of precedence, each desktop file id once: one in a folder of
// higher precedence, even a hidden one, shadows the others. visit gives false to stop.
using EntryVisitor = std::function<bool(const std::string& id, const DesktopEntry& entry)>;
void forEachEntry(const std::vector<std::string>& keys, const EntryVisitor& visit);

}  // namespace lumivar::platform
