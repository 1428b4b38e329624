/*
 * Runs desktopApplication against real files: SetUp points the data variables into a temporary
 * folder, a test writes entries and icons there, then looks them up by app id or program. The
 * first test fixes what is found and which match wins, the second what is refused or dropped.
 * Files stay on disk between the cases of a test, so its cases share one set of installed entries.
 */
#include "platform/system/desktop_application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/named_pipe.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

// A user data folder and a system one in a temporary folder, a German locale; the environment
// comes back afterwards.
class DesktopApplications : public ::testing::Test {
  protected:
    // Both data variables are set because dataFolders falls back to $HOME/.local/share and
    // /usr/share for missing ones, and the machine's own entries would then mix with the test's.
    void SetUp() override {
        environment_.set("XDG_DATA_HOME", folder_ / "home");
        environment_.set("XDG_DATA_DIRS", folder_ / "system");
        // nameKeys takes LC_ALL and LC_MESSAGES before LANG, so either one left over from the
        // machine would hide the German locale.
        environment_.unset("LC_ALL");
        environment_.unset("LC_MESSAGES");
        environment_.set("LANG", "de_DE.UTF-8");
    }

    // Writes text to folder/relative and gives its path.
    [[nodiscard]] std::string write(const std::string& relative, const std::string& text) const {
        // An ofstream creates a file but no folders, so the parents are made first.
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        // Opening truncates, so writing a path again replaces the file. The stream is a temporary
        // that closes at the end of the statement, so the text is on disk before the path is
        // returned.
        std::ofstream(path) << text;
        return path.string();
    }
    // The Exec program of these entries is the same, /usr/bin/true, so a lookup by program can
    // tell them apart by their id alone: recorder matches recorder.desktop.
    void writeEntry(const std::string& data, const std::string& id, const std::string& keys) const {
        (void)write(data + "/applications/" + id,
                    "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n" + keys);
    }

    // Declared before environment_ and so destroyed after it: the variables are restored while the
    // folder they point to still exists.
    const testing::TemporaryFolder folder_{"lumivar-desktop-apps"};
    testing::ScopedEnvironment environment_;
};

TEST_F(DesktopApplications, EntryIsFoundByAppIdOrProgramWithItsLocalizedNameAndIcon) {
    // The same icon name also exists at 16x16, so expecting this path proves that 48x48 is
    // preferred.
    const std::string themed = write("system/icons/hicolor/48x48/apps/org.example.Call.png", "png");
    (void)write("system/icons/hicolor/16x16/apps/org.example.Call.png", "png");
    // In the user's folder and in no fixed size, so it is found once the search has gone past
    // 48x48.
    const std::string scalable = write("home/icons/hicolor/scalable/apps/meet.svg", "<svg/>");
    const std::string pixmap = write("system/pixmaps/recorder.xpm", "xpm");
    // The blank and the upper-case extension are deliberate: both must survive parsing and the
    // icon check.
    const std::string absolute = write("elsewhere/viewer icon.PNG", "png");
    writeEntry("system", "org.example.Call.desktop",
               "Name=Call\nName[de]=Anruf\nIcon=org.example.Call\n");
    (void)write("home/applications/vendor/meet.desktop",
                "[Desktop Entry]\nType=Application\nName=Meet\nExec=/opt/meet/meet-bin --x\n"
                "Icon=meet\n");
    writeEntry("system", "recorder.desktop", "Name=Recorder\nIcon=recorder\n");
    writeEntry("system", "viewer.desktop", "Name=Viewer\nIcon=" + absolute + "\n");
    writeEntry("system", "plain.desktop", "Name=Plain\n");
    writeEntry("system", "menuless.desktop", "Name=Menuless\nNoDisplay=true\n");
    writeEntry("system", "gone.desktop", "Name=Gone\nHidden=true\n");
    // The same id in both folders: the user's copy is met first, and being hidden it must also
    // suppress the visible system one.
    writeEntry("home", "shadowed.desktop", "Name=Shadow\nHidden=true\n");
    writeEntry("system", "shadowed.desktop", "Name=Shadowed\n");
    writeEntry("system", "unnamed.desktop", "Icon=recorder\n");

    struct Case {
        const char* name;
        const char* appId;
        const char* program;
        // nullopt means that no entry is found, unlike an entry found with an empty iconPath.
        std::optional<DesktopApplication> expected;
    };
    const Case cases[] = {
        {"app id, localized, themed icon at the menu's size", "org.example.Call", "",
         DesktopApplication{"Anruf", themed}},
        {"app id given as a desktop file id", "org.example.Call.desktop", "",
         DesktopApplication{"Anruf", themed}},
        {"app id before program", "org.example.Call", "recorder",
         DesktopApplication{"Anruf", themed}},
        {"program of an Exec path, entry in a vendor folder, scalable icon", "", "meet-bin",
         DesktopApplication{"Meet", scalable}},
        {"program as the entry's id, icon from pixmaps", "", "/usr/bin/recorder",
         DesktopApplication{"Recorder", pixmap}},
        {"an unknown app id falls back to the program", "org.example.Unknown", "recorder",
         DesktopApplication{"Recorder", pixmap}},
        {"absolute icon", "viewer", "", DesktopApplication{"Viewer", absolute}},
        {"no icon", "plain", "", DesktopApplication{"Plain", ""}},
        {"an entry without a name still gives its icon", "unnamed", "",
         DesktopApplication{std::nullopt, pixmap}},
        {"kept out of menus, by id", "menuless", "", DesktopApplication{"Menuless", ""}},
        {"kept out of menus, by program", "", "menuless", std::nullopt},
        {"hidden", "gone", "gone", std::nullopt},
        {"hidden in the user's folder shadows the system's", "shadowed", "", std::nullopt},
        {"no entry", "org.example.Nothing", "nothing", std::nullopt},
        {"nothing to look for", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = desktopApplication(c.appId, c.program);
        // Stops the test on a mismatch, so c.expected can be dereferenced below whenever found
        // holds a value.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->localizedName, c.expected->localizedName);
            EXPECT_EQ(found->iconPath, c.expected->iconPath);
        }
    }
}

// What a client or an entry says may be anything: nothing it says reaches a file outside the
// folders, a file that is no image, or a name that cannot be shown.
TEST_F(DesktopApplications, HostileValuesFindNothingOrNoIcon) {
    (void)write("system/icons/hicolor/48x48/apps/real.png", "png");
    (void)write("secret.png", "not for the phone");
    const std::string big = write("big.png", "");
    // Grows the empty file to 4194305 bytes, one over the limit, without writing that much data.
    fs::resize_file(big, kMaxIconFileBytes + 1);
    // Has an image's extension, but opening a FIFO for reading blocks while nobody writes, so a
    // lookup that opened it would hang here.
    testing::makeNamedPipe(folder_ / "fifo.png");
    (void)write("notes.txt", "text");
    fs::create_directories(folder_ / "folder.png");
    // Gives the near misses below something to hit: vendor/real or ../real would find this entry
    // if the extra parts were merely dropped.
    writeEntry("system", "real.desktop", "Name=Real\nIcon=real\n");

    struct Case {
        const char* name;
        std::string appId;
        std::string program;
    };
    const Case lookups[] = {
        {"an id climbing out of the folder", "../../secret", ""},
        {"an id with a slash", "vendor/real", ""},
        {"an id starting with a dot", ".real", ""},
        {"an id far too long", std::string(300, 'r'), ""},
        {"a program path climbing out", "", "../real"},
    };
    for (const Case& c : lookups) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(desktopApplication(c.appId, c.program).has_value());
    }

    struct IconCase {
        const char* name;
        std::string icon;
    };
    // The explicit length 6 in the last case keeps the NUL and the x behind it. Built from the
    // plain literal the string would end at "real", which is a valid icon name.
    const IconCase icons[] = {
        {"a themed name climbing out", "../../../../secret"},
        {"a relative path", "icons/hicolor/48x48/apps/real.png"},
        {"an absolute path to no image", (folder_ / "notes.txt").string()},
        {"an absolute path to a FIFO", (folder_ / "fifo.png").string()},
        {"an absolute path to a folder", (folder_ / "folder.png").string()},
        {"an absolute path to a file too big", big},
        {"an absolute path that is not there", (folder_ / "none.png").string()},
        {"a name with a NUL", std::string("real\0x", 6)},
    };
    for (const IconCase& c : icons) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case, which works because a lookup reads the entries
        // anew.
        writeEntry("home", "hostile.desktop", "Name=Hostile\nIcon=" + c.icon + "\n");
        const auto found = desktopApplication("hostile", "");
        ASSERT_TRUE(found);
        // A refused icon costs the entry its icon and nothing else.
        EXPECT_EQ(found->localizedName, "Hostile");
        EXPECT_EQ(found->iconPath, "");
    }

    // The first name holds a backslash and an n in the file, which unescapeValue turns into a line
    // break; the second is 257 bytes, one too many; the byte 0xff never occurs in UTF-8; the last
    // holds a control character.
    const std::string names[] = {"Two\\nLines", std::string(kMaxApplicationNameBytes + 1, 'n'),
                                 "Bad \xff UTF-8", "Bell\x07"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        writeEntry("home", "hostile.desktop", "Name=" + name + "\nIcon=real\n");
        const auto found = desktopApplication("hostile", "");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->localizedName, std::nullopt);
        // The reverse of the icon cases: a name that cannot be shown leaves the icon in place.
        EXPECT_NE(found->iconPath, "");
    }
}

}  // namespace
}  // namespace lumivar
