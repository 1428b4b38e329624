// Running applications: the processes of this user that run an installed desktop application,
// and the application of this process, with the name the user's locale gives them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// An application is a process whose executable is the program named by the Exec key of a desktop
// entry installed in the applications folders ($XDG_DATA_HOME, default ~/.local/share, then each
// of $XDG_DATA_DIRS, default /usr/local/share:/usr/share; each + "/applications"). Its name is
// the entry's Name in the locale of LC_ALL, LC_MESSAGES or LANG (Name[ll_CC@MOD], Name[ll_CC],
// Name[ll@MOD], Name[ll], then Name). The Exec text is only compared with executables, never run.
struct RunningApplication {
    pid_t processIdentifier = 0;
    // None for an entry without a Name.
    std::optional<std::string> localizedName;
    // Canonical path of the executable.
    std::string executablePath;
};

// What an application's desktop entry says beyond its name.
struct ApplicationEntry {
    // The desktop file id: the entry's path below its applications folder with '/' turned into
    // '-', such as "org.example.Viewer.desktop".
    std::string desktopId;
    // DBusActivatable=true: the application answers on the session bus under its id.
    bool dbusActivatable = false;
};

// The applications of this user that are running now, by process identifier ascending. Reads the
// desktop entries once per call. A process that runs no installed application (a shell, a tool)
// is not listed.
LUMIVAR_PLATFORM_API std::vector<RunningApplication> runningApplications();

// This process as an application. When no desktop entry names its executable, it still is one,
// named after its program (the executable's file name).
LUMIVAR_PLATFORM_API RunningApplication currentApplication();

// The desktop entry that names app's executable, the same one its name came from; none when no
// installed entry names it. Reads the desktop entries once per call.
LUMIVAR_PLATFORM_API std::optional<ApplicationEntry> applicationEntry(
    const RunningApplication& app);

}  // namespace lumivar
