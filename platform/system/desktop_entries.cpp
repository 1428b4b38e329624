/*
 * Finds and parses the desktop entries of the data folders. forEachEntry walks dataFolders in
 * order of precedence, lists each applications folder with entryFiles, and passes the first file
 * of each id through readEntry to the visitor, which ends the walk by giving false. The keys from
 * nameKeys decide which names readEntry keeps, and localizedName later picks the best of them, so
 * both need the same list. Nothing is cached between walks.
 */
#include "platform/system/internal/desktop_entries.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>

namespace lumivar::platform {
namespace {

namespace fs = std::filesystem;

// A desktop entry is a few kilobytes; a bigger file is not one we read.
constexpr std::uintmax_t maxEntrySize = 1 << 20;
// Applications folders hold vendor subfolders, rarely nested deeper.
constexpr int maxFolderDepth = 4;

// The result is a view into text and must not outlive it. The carriage return is cut because
// getline leaves it at the end of a line in a CRLF file.
std::string_view trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        return {};
    }
    // A character was found from the front, so one is found from the back too: for " ab " start is
    // 1, the last is 2 and the length 2.
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// The escapes of a string value: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            // Takes the escaped backslash, and also unknown escapes, which lose their backslash:
            // \; becomes ;.
            default:
                out += next;
        }
    }
    return out;
}

// The .desktop files of one folder, with their desktop file ids (the relative path with '/'
// turned into '-'), in a fixed order.
std::vector<std::pair<std::string, fs::path>> entryFiles(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code error;
    // A folder that does not exist sets error, so the loop is skipped and the list stays empty.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Files directly in folder have depth 0. At depth 4, as in a/b/c/d/x.desktop, files are
        // still listed but folders are no longer entered.
        if (it.depth() >= maxFolderDepth) {
            it.disable_recursion_pending();
        }
        std::error_code typeError;
        // is_regular_file follows links, so a linked entry counts; with typeError a broken link is
        // skipped instead of throwing.
        if (it->path().extension() != ".desktop" || !it->is_regular_file(typeError)) {
            continue;
        }
        // vendor/meet.desktop gets the id vendor-meet.desktop.
        std::string id = it->path().lexically_relative(folder).string();
        std::replace(id.begin(), id.end(), '/', '-');
        files.emplace_back(std::move(id), it->path());
    }
    // Directory order is unspecified. Sorting also settles which file comes first when two give
    // one id, as a-b.desktop and a/b.desktop do.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// An unset variable and an empty one look the same to callers.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> splitText(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= lets a text that ends in a separator give its last, empty part; after the final part
    // start is size + 1 and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The user's folder comes first, which is what lets its entries shadow the system's.
std::vector<fs::path> dataFolders() {
    std::vector<fs::path> folders;
    std::string dataHome = environmentValue("XDG_DATA_HOME");
    // A relative path would depend on the working directory, so it is treated as if unset; without
    // HOME there is then no user folder.
    if (dataHome.empty() || dataHome.front() != '/') {
        const std::string home = environmentValue("HOME");
        dataHome = home.empty() ? std::string() : home + "/.local/share";
    }
    if (!dataHome.empty()) {
        folders.emplace_back(dataHome);
    }
    std::string dataDirs = environmentValue("XDG_DATA_DIRS");
    if (dataDirs.empty()) {
        dataDirs = "/usr/local/share:/usr/share";
    }
    for (const std::string& dir : splitText(dataDirs, ':')) {
        if (!dir.empty() && dir.front() == '/') {
            folders.emplace_back(dir);
        }
    }
    return folders;
}

// Gives the keys from most to least specific. de_DE.UTF-8@euro gives Name[de_DE@euro],
// Name[de_DE], Name[de@euro], Name[de] and Name.
std::vector<std::string> nameKeys() {
    std::string locale;
    // The first variable with a value decides, even if that is C: LC_ALL=C leaves just Name,
    // whatever LANG says.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environmentValue(variable);
        if (!locale.empty()) {
            break;
        }
    }
    std::vector<std::string> keys;
    std::string modifier;
    // The modifier stands behind the encoding, so it is saved first; cutting at the dot first
    // would lose it.
    if (const std::size_t at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at);
        locale.resize(at);
    }
    if (const std::size_t dot = locale.find('.'); dot != std::string::npos) {
        locale.resize(dot);
    }
    if (!locale.empty() && locale != "C" && locale != "POSIX") {
        const std::size_t underscore = locale.find('_');
        const std::string language = locale.substr(0, underscore);
        if (underscore != std::string::npos) {
            if (!modifier.empty()) {
                keys.push_back("Name[" + locale + modifier + "]");
            }
            keys.push_back("Name[" + locale + "]");
        }
        if (!modifier.empty()) {
            keys.push_back("Name[" + language + modifier + "]");
        }
        keys.push_back("Name[" + language + "]");
    }
    keys.emplace_back("Name");
    return keys;
}

// Gives the first word of an Exec line, without its quotes and field codes: "/opt/my app/run" %U,
// quoted like this, gives /opt/my app/run.
std::string execProgram(std::string_view exec) {
    std::size_t i = exec.find_first_not_of(' ');
    if (i == std::string_view::npos) {
        return {};
    }
    std::string word;
    if (exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            // Within quotes a backslash escapes just these four characters; before others it stays
            // in the word.
            if (exec[i] == '\\' && i + 1 < exec.size() &&
                std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                ++i;
            }
            word += exec[i];
        }
    } else {
        word = exec.substr(i, exec.find(' ', i) - i);
    }
    std::string program;
    // %% becomes %, another code such as %f goes with both its characters, and a % at the very end
    // is kept.
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '%' || at + 1 == word.size()) {
            program += word[at];
        } else if (word[++at] == '%') {
            program += '%';
        }
    }
    return program;
}

DesktopEntry readEntry(const fs::path& path, const std::vector<std::string>& keys) {
    DesktopEntry entry;
    std::error_code error;
    // A size that cannot be read is refused like one too large. The caller gets an entry marked as
    // no application, not an error.
    if (fs::file_size(path, error) > maxEntrySize || error) {
        entry.isApplication = false;
        return entry;
    }
    std::ifstream file(path);
    bool inMainGroup = false;
    bool sawMainGroup = false;
    bool sawExec = false;
    std::string line;
    while (std::getline(file, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            // The first other group after the main one ends the reading, so the Name and Exec of
            // an action group never replace the entry's own.
            if (sawMainGroup && !inMainGroup) {
                break;
            }
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        const std::size_t equals = text.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string key(trim(text.substr(0, equals)));
        const std::string_view value = trim(text.substr(equals + 1));
        // When a key is repeated, the last Type or flag counts, but the first Exec, the first Icon
        // that is not empty and the first of each name.
        if (key == "Type") {
            entry.isApplication = value == "Application";
        } else if (key == "Hidden") {
            entry.hidden = value == "true";
        } else if (key == "NoDisplay") {
            entry.noDisplay = value == "true";
        } else if (key == "DBusActivatable") {
            entry.dbusActivatable = value == "true";
        } else if (key == "Exec" && !sawExec) {
            // Kept apart from entry.exec because an empty Exec= counts as present too.
            sawExec = true;
            entry.exec = unescapeValue(value);
        } else if (key == "Icon" && entry.icon.empty()) {
            entry.icon = unescapeValue(value);
        } else if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            entry.names.try_emplace(key, unescapeValue(value));
        }
    }
    // Type alone is not enough: the main group and an Exec line must have been seen.
    entry.isApplication = entry.isApplication && sawMainGroup && sawExec;
    return entry;
}

std::optional<std::string> localizedName(const DesktopEntry& entry,
                                         const std::vector<std::string>& keys) {
    // Follows the order of keys, not that of the file, so the most specific name present wins.
    for (const std::string& key : keys) {
        if (const auto found = entry.names.find(key); found != entry.names.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

void forEachEntry(const std::vector<std::string>& keys, const EntryVisitor& visit) {
    std::set<std::string> seenIds;
    for (const fs::path& data : dataFolders()) {
        for (const auto& [id, path] : entryFiles(data / "applications")) {
            // The id is marked before the file is read, so a hidden or unusable entry still
            // shadows the same id in later folders.
            if (!seenIds.insert(id).second) {
                continue;
            }
            // Hidden entries and those that are no application are passed on too; the visitor has
            // to check the flags.
            if (!visit(id, readEntry(path, keys))) {
                return;
            }
        }
    }
}

}  // namespace lumivar::platform
