// Desktop applications known only by what they say of themselves, as a PipeWire client does: an
// app id (a desktop file id, which the camera portal gives for the applications it lets in) or
// the file name of its program. The desktop entry found gives the name users know the
// application by and the icon file its menus show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

struct DesktopApplication {
    // The entry's Name in the user's locale (as for running applications); none when it has
    // none, or one too long or not text to show.
    std::optional<std::string> localizedName;
    // A file isIconFile accepts; empty when the entry names no icon that was found.
    std::string iconPath;
};

// The bytes of a name or path taken from an entry or a client; longer ones are not used.
inline constexpr size_t kMaxApplicationNameBytes = 256;
inline constexpr size_t kMaxIconPathBytes = 4096;
// An application icon is a few kilobytes, a large SVG a few hundred.
inline constexpr std::uintmax_t kMaxIconFileBytes = 4 << 20;

// The installed desktop entry (applications folders as for running applications) whose desktop
// file id is appId (with or without ".desktop"), else one whose Exec program has the file name
// of program (a file name or an absolute path) or whose id is that name + ".desktop". Hidden
// entries count as not installed; an entry kept out of menus (NoDisplay) is found by its id only.
// The entry's Icon is an absolute path, used when isIconFile accepts it, or an icon name looked up
// in the hicolor theme of each data folder's icons folder (48x48 first, then larger, scalable and
// smaller sizes) and then in its pixmaps folder, as .png, .svg or .xpm. An appId or program that
// is no plain name finds nothing. Reads the entries on each call.
LUMIVAR_PLATFORM_API std::optional<DesktopApplication> desktopApplication(std::string_view appId,
                                                                          std::string_view program);

// Whether path can be shown as an icon: absolute, at most kMaxIconPathBytes, without control
// characters, naming a .png, .svg
// or .xpm that is a regular file (after links) of at most kMaxIconFileBytes. The path may come
// from anyone; nothing else is read from it.
LUMIVAR_PLATFORM_API bool isIconFile(std::string_view path);

}  // namespace lumivar
