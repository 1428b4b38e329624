#include "platform/system/desktop_application.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/readers/utf8.h"
#include "platform/system/internal/desktop_entries.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxIdBytes = 255;
constexpr std::array<std::string_view, 3> kIconExtensions = {".png", ".svg", ".xpm"};
// The size a menu shows best first, then larger ones and the scalable one (they scale down
// well), then smaller ones.
constexpr std::array<std::string_view, 11> kIconSizes = {
    "48x48",    "64x64", "96x96", "128x128", "256x256", "512x512",
    "scalable", "32x32", "24x24", "22x22",   "16x16"};

// A desktop file id, icon name or program file name that cannot leave the folder it is looked
// up in: letters, digits and ._+-@ only, not starting with a dot, and short.
bool isPlainName(std::string_view name) {
    if (name.empty() || name.size() > kMaxIdBytes || name.front() == '.') {
        return false;
    }
    // ASCII by value: what the locale calls a letter does not count.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._+-@").find(c) != std::string_view::npos;
    });
}

// Text fit for a menu and a log line: UTF-8, no control characters, bounded.
bool isShowableName(const std::string& name) {
    if (name.empty() || name.size() > kMaxApplicationNameBytes ||
        !platform::isValidUTF8(reinterpret_cast<const uint8_t*>(name.data()), name.size())) {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string themedIcon(const std::string& name) {
    if (!isPlainName(name)) {
        return {};
    }
    const std::vector<fs::path> data = platform::dataFolders();
    for (const fs::path& folder : data) {
        const fs::path theme = folder / "icons" / "hicolor";
        for (std::string_view size : kIconSizes) {
            for (std::string_view extension : kIconExtensions) {
                const fs::path path = theme / size / "apps" / (name + std::string(extension));
                if (isIconFile(path.native())) {
                    return path.string();
                }
            }
        }
    }
    for (const fs::path& folder : data) {
        for (std::string_view extension : kIconExtensions) {
            const fs::path path = folder / "pixmaps" / (name + std::string(extension));
            if (isIconFile(path.native())) {
                return path.string();
            }
        }
    }
    return {};
}

std::string iconOf(const platform::DesktopEntry& entry) {
    if (entry.icon.empty()) {
        return {};
    }
    if (entry.icon.front() == '/') {
        return isIconFile(entry.icon) ? entry.icon : std::string();
    }
    return themedIcon(entry.icon);
}

}  // namespace

bool isIconFile(std::string_view path) {
    // No control characters either: the path goes into log lines and messages.
    if (path.empty() || path.front() != '/' || path.size() > kMaxIconPathBytes ||
        std::any_of(path.begin(), path.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return false;
    }
    const std::string extension = lowered(fs::path(path).extension().native());
    if (std::find(kIconExtensions.begin(), kIconExtensions.end(), extension) ==
        kIconExtensions.end()) {
        return false;
    }
    // stat, not open: a FIFO or a device named like an image is never opened.
    struct stat status {};
    if (stat(std::string(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    return static_cast<std::uintmax_t>(status.st_size) <= kMaxIconFileBytes;
}

std::optional<DesktopApplication> desktopApplication(std::string_view appId,
                                                     std::string_view program) {
    if (appId.ends_with(".desktop")) {
        appId.remove_suffix(std::string_view(".desktop").size());
    }
    // A client may give its program's whole path; only the file name is compared.
    if (program.starts_with('/')) {
        program.remove_prefix(program.rfind('/') + 1);
    }
    const std::string wantedId = isPlainName(appId) ? std::string(appId) + ".desktop" : "";
    const std::string wantedProgram = isPlainName(program) ? std::string(program) : "";
    if (wantedId.empty() && wantedProgram.empty()) {
        return std::nullopt;
    }
    try {
        const std::vector<std::string> keys = platform::nameKeys();
        std::optional<platform::DesktopEntry> byId;
        std::optional<platform::DesktopEntry> byProgram;
        platform::forEachEntry(keys, [&](const std::string& id, const platform::DesktopEntry& e) {
            if (!e.isApplication || e.hidden) {
                return true;
            }
            if (!wantedId.empty() && id == wantedId) {
                byId = e;
                return false;
            }
            if (!byProgram && !wantedProgram.empty() && !e.noDisplay &&
                (id == wantedProgram + ".desktop" ||
                 fs::path(platform::execProgram(e.exec)).filename() == wantedProgram)) {
                byProgram = e;
            }
            return true;
        });
        const auto& entry = byId ? byId : byProgram;
        if (!entry) {
            return std::nullopt;
        }
        DesktopApplication application;
        if (auto name = platform::localizedName(*entry, keys); name && isShowableName(*name)) {
            application.localizedName = std::move(*name);
        }
        application.iconPath = iconOf(*entry);
        return application;
    } catch (...) {
        // Only running out of memory gets here: no entry found.
        return std::nullopt;
    }
}

}  // namespace lumivar
