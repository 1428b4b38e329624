#include "platform/system/running_application.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"

namespace fs = std::filesystem;
using lumivar::applicationEntry;
using lumivar::currentApplication;
using lumivar::RunningApplication;
using lumivar::runningApplications;
using lumivar::testing::ScopedEnvironment;
using lumivar::testing::TemporaryFolder;

namespace {

// Temporary applications folders (a user one and a system one) and a clean locale; restores the
// environment afterwards.
class DesktopEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "home/applications");
        fs::create_directories(root_ / "system/applications");
        fs::create_directories(root_ / "bin");
        environment_.set("XDG_DATA_HOME", root_ / "home");
        environment_.set("XDG_DATA_DIRS", root_ / "system");
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            environment_.unset(name);
        }
        self_ = fs::read_symlink("/proc/self/exe").string();
    }

    void writeEntry(const std::string& folder, const std::string& file, const std::string& text) {
        const fs::path path = root_ / folder / "applications" / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Replaces every "{exe}" with the path of this test program.
    std::string withSelf(std::string text) const {
        for (std::size_t at; (at = text.find("{exe}")) != std::string::npos;) {
            text.replace(at, 5, self_);
        }
        return text;
    }
    std::string ownProgramName() const { return fs::path(self_).filename().string(); }

    TemporaryFolder root_{"lumivar-apps"};
    ScopedEnvironment environment_;
    std::string self_;
};

TEST_F(DesktopEntries, CurrentApplicationIsFoundByTheProgramItsEntryStarts) {
    struct Case {
        const char* name;
        const char* folder;
        const char* entry;
        const char* expected;  // nullptr: the program's own name
    };
    const Case cases[] = {
        {"absolute path with field codes", "system",
         "[Desktop Entry]\nType=Application\nName=Lumivar Test\nExec={exe} --new %U\n",
         "Lumivar Test"},
        {"quoted path through a link in a folder with a space", "system",
         "[Desktop Entry]\nType=Application\nName=Quoted\nExec=\"{root}/with space/app\" %f\n",
         "Quoted"},
        {"program name resolved through PATH", "system",
         "[Desktop Entry]\nName=By Name\nExec=lumivar-test-app\n", "By Name"},
        {"spaces around the equals sign and a comment", "system",
         "# made by hand\n[Desktop Entry]\nName = Spaced\nExec = {exe}\n", "Spaced"},
        {"relative path with a slash is no program", "system",
         "[Desktop Entry]\nName=Relative\nExec=bin/lumivar-test-app\n", nullptr},
        {"entry for another program", "system",
         "[Desktop Entry]\nName=Shell\nExec=/bin/sh -c {exe}\n", nullptr},
        {"hidden entry", "system", "[Desktop Entry]\nName=Gone\nHidden=true\nExec={exe}\n",
         nullptr},
        {"link entry", "system", "[Desktop Entry]\nType=Link\nName=Web\nExec={exe}\n", nullptr},
        {"Exec in another group", "system",
         "[Desktop Entry]\nName=Action\n[Desktop Action new]\nExec={exe}\n", nullptr},
    };
    fs::create_directories(root_ / "with space");
    fs::create_symlink(self_, root_ / "with space/app");
    fs::create_symlink(self_, root_ / "bin/lumivar-test-app");
    environment_.set("PATH", root_ / "bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string entry = withSelf(c.entry);
        if (const std::size_t at = entry.find("{root}"); at != std::string::npos) {
            entry.replace(at, 6, root_.path().string());
        }
        writeEntry(c.folder, "test.desktop", entry);
        const RunningApplication current = currentApplication();
        EXPECT_EQ(current.processIdentifier, getpid());
        EXPECT_EQ(current.executablePath, self_);
        EXPECT_EQ(current.localizedName, c.expected ? c.expected : ownProgramName());
    }
}

TEST_F(DesktopEntries, UserEntryShadowsTheSystemEntryWithTheSameId) {
    writeEntry("system", "vendor/test.desktop",
               withSelf("[Desktop Entry]\nName=System\nExec={exe}\n"));
    writeEntry("home", "vendor-test.desktop", withSelf("[Desktop Entry]\nName=User\nExec={exe}\n"));
    EXPECT_EQ(currentApplication().localizedName, "User");

    writeEntry("home", "vendor-test.desktop",
               withSelf("[Desktop Entry]\nName=User\nHidden=true\nExec={exe}\n"));
    EXPECT_EQ(currentApplication().localizedName, ownProgramName());
}

TEST_F(DesktopEntries, NameFollowsTheLocaleWithFallbacks) {
    struct Case {
        const char* name;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"language and country", "de_CH.UTF-8", nullptr, nullptr, "Schweiz"},
        {"language when the country has no name", nullptr, "de_AT.UTF-8", nullptr, "Deutsch"},
        {"language alone", nullptr, nullptr, "de", "Deutsch"},
        {"modifier", nullptr, nullptr, "sr_RS.UTF-8@latin", "Latinica"},
        {"modifier dropped when only the country matches", nullptr, nullptr, "de_CH@euro",
         "Schweiz"},
        {"untranslated language", nullptr, nullptr, "fr_FR.UTF-8", "Plain"},
        {"C locale", "C", nullptr, "de_DE", "Plain"},
        {"LC_ALL before LANG", "de_CH", nullptr, "fr_FR", "Schweiz"},
        {"LC_MESSAGES before LANG", nullptr, "de", "fr_FR", "Deutsch"},
        {"empty LC_ALL is skipped", "", nullptr, "de", "Deutsch"},
        {"no locale", nullptr, nullptr, nullptr, "Plain"},
    };
    writeEntry("system", "test.desktop",
               withSelf("[Desktop Entry]\nName[de]=Deutsch\nName=Plain\nName[de_CH]=Schweiz\n"
                        "Name[sr@latin]=Latinica\nExec={exe}\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<const char*, const char*> values[] = {
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        for (const auto& [variable, value] : values) {
            environment_.assign(variable, value);
        }
        EXPECT_EQ(currentApplication().localizedName, c.expected);
    }
}

TEST_F(DesktopEntries, EntryWithoutNameGivesApplicationWithoutLocalizedName) {
    writeEntry("system", "test.desktop", withSelf("[Desktop Entry]\nExec={exe}\n"));
    EXPECT_EQ(currentApplication().localizedName, std::nullopt);
}

TEST_F(DesktopEntries, NameEscapesAreDecoded) {
    writeEntry("system", "test.desktop",
               withSelf("[Desktop Entry]\nName=Two\\sWords\\\\\nExec={exe}\n"));
    EXPECT_EQ(currentApplication().localizedName, "Two Words\\");
}

TEST_F(DesktopEntries, ApplicationEntryGivesTheDesktopIdAndDBusActivation) {
    struct Case {
        const char* name;
        const char* file;
        const char* entry;
        const char* expectedId;  // nullptr: no entry names the program
        bool expectedActivatable;
    };
    const Case cases[] = {
        {"activatable", "org.example.Viewer.desktop",
         "[Desktop Entry]\nName=V\nDBusActivatable=true\nExec={exe}\n",
         "org.example.Viewer.desktop", true},
        {"spaces around the value", "org.example.Viewer.desktop",
         "[Desktop Entry]\nName=V\nDBusActivatable = true \nExec={exe}\n",
         "org.example.Viewer.desktop", true},
        {"false", "org.example.Viewer.desktop",
         "[Desktop Entry]\nName=V\nDBusActivatable=false\nExec={exe}\n",
         "org.example.Viewer.desktop", false},
        {"not a boolean", "org.example.Viewer.desktop",
         "[Desktop Entry]\nName=V\nDBusActivatable=yes\nExec={exe}\n", "org.example.Viewer.desktop",
         false},
        {"key absent", "org.example.Viewer.desktop", "[Desktop Entry]\nName=V\nExec={exe}\n",
         "org.example.Viewer.desktop", false},
        {"key in another group", "org.example.Viewer.desktop",
         "[Desktop Entry]\nName=V\nExec={exe}\n[Desktop Action new]\nDBusActivatable=true\n",
         "org.example.Viewer.desktop", false},
        {"id of an entry in a vendor folder", "org/example/Viewer.desktop",
         "[Desktop Entry]\nName=V\nDBusActivatable=true\nExec={exe}\n",
         "org-example-Viewer.desktop", true},
        {"entry for another program", "org.example.Viewer.desktop",
         "[Desktop Entry]\nName=V\nDBusActivatable=true\nExec=/bin/sh\n", nullptr, false},
    };
    const RunningApplication self = currentApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(root_ / "system/applications", ignored);
        writeEntry("system", c.file, withSelf(c.entry));
        const auto entry = applicationEntry(self);
        if (!c.expectedId) {
            EXPECT_FALSE(entry.has_value());
            continue;
        }
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->desktopId, c.expectedId);
        EXPECT_EQ(entry->dbusActivatable, c.expectedActivatable);
    }
}

TEST_F(DesktopEntries, ApplicationEntryIsTheOneTheNameComesFrom) {
    writeEntry("system", "a.desktop",
               withSelf("[Desktop Entry]\nName=System\nDBusActivatable=true\nExec={exe}\n"));
    writeEntry("system", "b.desktop", withSelf("[Desktop Entry]\nName=Second\nExec={exe}\n"));
    writeEntry("home", "c.desktop", withSelf("[Desktop Entry]\nName=User\nExec={exe}\n"));
    const RunningApplication self = currentApplication();
    ASSERT_EQ(self.localizedName, "User");
    const auto entry = applicationEntry(self);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->desktopId, "c.desktop");
    EXPECT_FALSE(entry->dbusActivatable);
}

// A child running /bin/sleep until the test ends.
class Sleeper {
  public:
    Sleeper() {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        if (posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
    }
    ~Sleeper() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

const RunningApplication* findPid(const std::vector<RunningApplication>& apps, pid_t pid) {
    const auto found = std::find_if(
        apps.begin(), apps.end(), [pid](const auto& app) { return app.processIdentifier == pid; });
    return found == apps.end() ? nullptr : &*found;
}

TEST_F(DesktopEntries, RunningApplicationsAreTheProcessesWithAnEntryInPidOrder) {
    Sleeper sleeper;
    ASSERT_GT(sleeper.pid(), 0);
    // The child has exec'd once /proc names sleep as its executable.
    for (int i = 0;
         i < 500 &&
         fs::read_symlink("/proc/" + std::to_string(sleeper.pid()) + "/exe").filename() != "sleep";
         ++i) {
        usleep(10000);
    }
    environment_.set("PATH", "/usr/local/bin:/usr/bin:/bin");
    writeEntry("system", "self.desktop", withSelf("[Desktop Entry]\nName=Self\nExec={exe}\n"));

    const auto withoutEntry = runningApplications();
    EXPECT_EQ(findPid(withoutEntry, sleeper.pid()), nullptr);
    ASSERT_NE(findPid(withoutEntry, getpid()), nullptr);
    EXPECT_EQ(findPid(withoutEntry, getpid())->localizedName, "Self");

    writeEntry("system", "sleep.desktop", "[Desktop Entry]\nName=Sleeper\nExec=sleep %u\n");
    const auto withEntry = runningApplications();
    const RunningApplication* found = findPid(withEntry, sleeper.pid());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->localizedName, "Sleeper");
    EXPECT_EQ(found->executablePath, fs::canonical("/bin/sleep").string());
    EXPECT_TRUE(std::is_sorted(
        withEntry.begin(), withEntry.end(),
        [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; }));
}

TEST_F(DesktopEntries, NoEntriesMeansNoRunningApplications) {
    EXPECT_TRUE(runningApplications().empty());
    EXPECT_EQ(currentApplication().localizedName, ownProgramName());
}

}  // namespace
