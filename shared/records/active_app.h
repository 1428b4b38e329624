// ActiveApp: an application that uses the camera, as the phone reports it and as each process
// names itself to the phone. Hashable, since the applications in use are kept as a set.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lumivar {

struct ActiveApp {
    std::string name;
    // An image file of the application's icon, or empty. A process names itself without one;
    // the camera service names its consumers with the icon of their desktop entry, and the app
    // shows what a phone reports after checking the file.
    std::string iconPath;

    bool operator==(const ActiveApp&) const = default;
};

}  // namespace lumivar

template <>
struct std::hash<lumivar::ActiveApp> {
    size_t operator()(const lumivar::ActiveApp& app) const noexcept {
        const size_t nameHash = std::hash<std::string>{}(app.name);
        const size_t iconHash = std::hash<std::string>{}(app.iconPath);
        // Boost's hash_combine: keeps {a, b} and {b, a} apart.
        return nameHash ^ (iconHash + 0x9e3779b97f4a7c15ULL + (nameHash << 6) + (nameHash >> 2));
    }
};
