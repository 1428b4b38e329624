#include "platform/system/running_application.h"

#include "platform/system/internal/desktop_entries.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <unordered_map>

namespace lumivar {

namespace {

namespace fs = std::filesystem;
using platform::environmentValue;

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
        for (const std::string& dir : platform::splitText(environmentValue("PATH"), ':')) {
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

struct InstalledApplication {
    std::optional<std::string> localizedName;
    ApplicationEntry entry;
};

// The installed applications by canonical executable; the first entry in precedence order wins.
using InstalledApplications = std::unordered_map<std::string, InstalledApplication>;

InstalledApplications installedApplications() {
    const std::vector<std::string> keys = platform::nameKeys();
    InstalledApplications applications;
    platform::forEachEntry(keys, [&](const std::string& id, const platform::DesktopEntry& entry) {
        if (!entry.isApplication || entry.hidden) {
            return true;
        }
        if (auto program = resolveProgram(platform::execProgram(entry.exec))) {
            applications.try_emplace(std::move(*program),
                                     InstalledApplication{platform::localizedName(entry, keys),
                                                          {id, entry.dbusActivatable}});
        }
        return true;
    });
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
