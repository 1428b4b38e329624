#include "platform/system/running_application.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <unordered_map>

namespace lumivar {

namespace {

namespace fs = std::filesystem;

// A desktop entry is a few kilobytes; a bigger file is not one we read.
constexpr std::uintmax_t maxEntrySize = 1 << 20;
// Applications folders hold vendor subfolders, rarely nested deeper.
constexpr int maxFolderDepth = 4;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string_view trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// Folders in order of precedence; relative paths in the variables are ignored, as XDG asks.
std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders;
    std::string dataHome = environment("XDG_DATA_HOME");
    if (dataHome.empty() || dataHome.front() != '/') {
        const std::string home = environment("HOME");
        dataHome = home.empty() ? std::string() : home + "/.local/share";
    }
    if (!dataHome.empty()) {
        folders.emplace_back(fs::path(dataHome) / "applications");
    }
    std::string dataDirs = environment("XDG_DATA_DIRS");
    if (dataDirs.empty()) {
        dataDirs = "/usr/local/share:/usr/share";
    }
    for (const std::string& dir : split(dataDirs, ':')) {
        if (!dir.empty() && dir.front() == '/') {
            folders.emplace_back(fs::path(dir) / "applications");
        }
    }
    return folders;
}

// Name keys in order of preference for a locale "ll_CC.ENCODING@MOD".
std::vector<std::string> nameKeys() {
    std::string locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment(variable);
        if (!locale.empty()) {
            break;
        }
    }
    std::vector<std::string> keys;
    std::string modifier;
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

// The escapes of a string value: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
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
            default:
                out += next;
        }
    }
    return out;
}

// The first word of an Exec value (after unescapeValue): unquoted, field codes dropped.
std::string execProgram(std::string_view exec) {
    std::size_t i = exec.find_first_not_of(' ');
    if (i == std::string_view::npos) {
        return {};
    }
    std::string word;
    if (exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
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
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '%' || at + 1 == word.size()) {
            program += word[at];
        } else if (word[++at] == '%') {
            program += '%';
        }
    }
    return program;
}

bool isExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

// The canonical path of the program an Exec value starts, found the way a launcher would.
std::optional<std::string> resolveProgram(const std::string& program) {
    if (program.empty()) {
        return std::nullopt;
    }
    std::optional<fs::path> found;
    if (program.find('/') != std::string::npos) {
        if (program.front() == '/' && isExecutableFile(program)) {
            found = program;
        }
    } else {
        for (const std::string& dir : split(environment("PATH"), ':')) {
            if (!dir.empty() && dir.front() == '/' && isExecutableFile(fs::path(dir) / program)) {
                found = fs::path(dir) / program;
                break;
            }
        }
    }
    if (!found) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(*found, error);
    if (error) {
        return std::nullopt;
    }
    return canonical.string();
}

struct DesktopEntry {
    bool isApplication = true;
    bool hidden = false;
    bool dbusActivatable = false;
    std::string exec;
    // Localized names found, by key.
    std::unordered_map<std::string, std::string> names;
};

DesktopEntry readEntry(const fs::path& path, const std::vector<std::string>& keys) {
    DesktopEntry entry;
    std::error_code error;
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
        if (key == "Type") {
            entry.isApplication = value == "Application";
        } else if (key == "Hidden") {
            entry.hidden = value == "true";
        } else if (key == "DBusActivatable") {
            entry.dbusActivatable = value == "true";
        } else if (key == "Exec" && !sawExec) {
            sawExec = true;
            entry.exec = unescapeValue(value);
        } else if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            entry.names.try_emplace(key, unescapeValue(value));
        }
    }
    entry.isApplication = entry.isApplication && sawMainGroup && sawExec;
    return entry;
}

std::optional<std::string> localizedName(const DesktopEntry& entry,
                                         const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (const auto found = entry.names.find(key); found != entry.names.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

// The .desktop files of one folder, with their desktop file ids (the relative path with '/'
// turned into '-'), in a fixed order.
std::vector<std::pair<std::string, fs::path>> entryFiles(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it.depth() >= maxFolderDepth) {
            it.disable_recursion_pending();
        }
        std::error_code typeError;
        if (it->path().extension() != ".desktop" || !it->is_regular_file(typeError)) {
            continue;
        }
        std::string id = it->path().lexically_relative(folder).string();
        std::replace(id.begin(), id.end(), '/', '-');
        files.emplace_back(std::move(id), it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct InstalledApplication {
    std::optional<std::string> localizedName;
    ApplicationEntry entry;
};

// The installed applications by canonical executable; the first entry in precedence order wins.
using InstalledApplications = std::unordered_map<std::string, InstalledApplication>;

InstalledApplications installedApplications() {
    const std::vector<std::string> keys = nameKeys();
    InstalledApplications applications;
    std::set<std::string> seenIds;
    for (const fs::path& folder : applicationFolders()) {
        for (const auto& [id, path] : entryFiles(folder)) {
            // An entry in a folder of higher precedence, even a hidden one, shadows the others.
            if (!seenIds.insert(id).second) {
                continue;
            }
            const DesktopEntry entry = readEntry(path, keys);
            if (!entry.isApplication || entry.hidden) {
                continue;
            }
            if (auto program = resolveProgram(execProgram(entry.exec))) {
                applications.try_emplace(
                    std::move(*program),
                    InstalledApplication{localizedName(entry, keys), {id, entry.dbusActivatable}});
            }
        }
    }
    return applications;
}

// The executable of a process; empty when it cannot be read (another user's process, a kernel
// thread, a process that has gone).
std::string executableOf(const std::string& procFolder) {
    std::error_code error;
    std::string path = fs::read_symlink(procFolder + "/exe", error).string();
    if (error) {
        return {};
    }
    // A program replaced on disk while it runs is still that program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::optional<pid_t> processIdentifier(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

std::vector<RunningApplication> runningApplications() {
    std::vector<RunningApplication> running;
    try {
        const InstalledApplications applications = installedApplications();
        if (applications.empty()) {
            return running;
        }
        const uid_t user = geteuid();
        std::error_code error;
        for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            const auto pid = processIdentifier(it->path().filename().native());
            struct stat owner {};
            if (!pid || stat(it->path().c_str(), &owner) != 0 || owner.st_uid != user) {
                continue;
            }
            std::string executable = executableOf(it->path());
            const auto found = applications.find(executable);
            if (found == applications.end()) {
                continue;
            }
            running.push_back({*pid, found->second.localizedName, std::move(executable)});
        }
        std::sort(running.begin(), running.end(), [](const auto& a, const auto& b) {
            return a.processIdentifier < b.processIdentifier;
        });
    } catch (...) {
        // Only running out of memory gets here; no list beats a half-made one.
        running.clear();
    }
    return running;
}

RunningApplication currentApplication() {
    RunningApplication current;
    current.processIdentifier = getpid();
    try {
        current.executablePath = executableOf("/proc/self");
        if (!current.executablePath.empty()) {
            const InstalledApplications applications = installedApplications();
            if (const auto found = applications.find(current.executablePath);
                found != applications.end()) {
                current.localizedName = found->second.localizedName;
                return current;
            }
            current.localizedName = fs::path(current.executablePath).filename().string();
            return current;
        }
    } catch (...) {
        // Fall back to the name the program was started with.
    }
    current.localizedName = program_invocation_short_name;
    return current;
}

std::optional<ApplicationEntry> applicationEntry(const RunningApplication& app) {
    try {
        const InstalledApplications applications = installedApplications();
        if (const auto found = applications.find(app.executablePath); found != applications.end()) {
            return found->second.entry;
        }
    } catch (...) {
        // Only running out of memory gets here: no entry found.
    }
    return std::nullopt;
}

}  // namespace lumivar
