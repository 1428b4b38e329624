// Installing a bundle over the installed one, as root does it for every user: a complete copy
// with fixed permissions, whatever the source's modes and the caller's umask; every refused or
// failed installation leaves the earlier bundle as it was, with no half copy beside it; nothing
// but the regular files the source held is ever copied, also while the source changes; and the
// installed bundle is never missing while it is replaced.
#include "platform/bundle/plugin_bundle_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundle/bundle_info.h"
#include "platform/bundle/plugin_bundle_check.h"
#include "platform/bundle/plugin_bundle_location.h"
#include "platform/bundle/testing/plugin_bundle_fixture.h"
#include "platform/testing/named_pipe.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

// Why the installation failed; nothing when it did not.
std::optional<std::string> failureOf(const Expected<void>& installed) {
    if (installed) {
        return std::nullopt;
    }
    return installed.error();
}

namespace fs = std::filesystem;
using testing::fileBytes;
using testing::writeBundle;

// A uid that owns nothing here.
constexpr uid_t kOtherUser = 65534;

// What the installation tests compare for one file or folder. The defaulted comparison takes all
// three fields, so whole maps of entries can be checked in one expectation.
struct Entry {
    mode_t mode;  // permission bits and setuid, setgid, sticky
    uid_t owner;
    char kind;  // 'd' folder, 'f' file, 'l' link, '?' anything else
    bool operator==(const Entry&) const = default;
};

// Keys are paths relative to root, and root itself gets no entry, so its own mode has to be
// checked apart with modeOf. Neither lstat nor the iterator, by default, follows a link, so a link
// shows up as 'l' and not as the file or folder it names.
std::map<std::string, Entry> treeOf(const fs::path& root) {
    std::map<std::string, Entry> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        EXPECT_EQ(lstat(entry.path().c_str(), &status), 0);
        const char kind = S_ISDIR(status.st_mode)   ? 'd'
                          : S_ISREG(status.st_mode) ? 'f'
                          : S_ISLNK(status.st_mode) ? 'l'
                                                    : '?';
        tree[entry.path().lexically_relative(root).string()] = {status.st_mode & 07777,
                                                                status.st_uid, kind};
    }
    return tree;
}

// Uses lstat, so a link would give its own mode and not its target's. When the path is missing the
// expectation fails and the zeroed status gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The stream is a temporary, closed at the end of its statement, so the bytes are in the file
// before a caller goes on to chmod it. Rewriting an existing file keeps its mode.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the umask for a block and puts the earlier one back when the block is left, also by a
// failed ASSERT. The umask belongs to the whole process, so a value left behind would change the
// modes of whatever later tests create.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : earlier_(umask(mask)) {}
    ~UmaskScope() { umask(earlier_); }

  private:
    mode_t earlier_;
};

// Each test gets its own temporary folder with an empty root and a place for the source. The
// plug-in folder below root is not made here: either the installer makes it or installEarlier
// does.
class PluginBundleInstallTest : public ::testing::Test {
  protected:
    PluginBundleInstallTest() { fs::create_directories(root_); }

    // The earlier bundle is written directly and not through installPluginBundle, so it is there
    // whether or not the code under test works. Its parent folders come into being on the way.
    void installEarlier() {
        fs::remove_all(target_.path());
        writeBundle(target_.path(), {.version = "1", .executableBytes = "old code"});
    }
    // Version "1" and "old code" are what installEarlier wrote, while writeSource writes "2" and
    // "new code". Checking both files also notices a bundle mixed from the two.
    void expectEarlierIntact() const {
        EXPECT_EQ(readBundleString(bundleInfoPlist(target_.path()), "CFBundleVersion"), "1");
        EXPECT_EQ(fileBytes(target_.path() / "Contents/Linux/LumivarPlugin"), "old code");
    }
    // Only the installed bundle is in the plug-in folder: no copy under a hidden name.
    void expectNothingBeside() const {
        // The iterator leaves out only "." and "..", so names starting with a dot are listed too.
        // Comparing the full list fails both on a leftover copy and on a missing bundle.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(pluginFolder())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"Lumivar.plugin"});
    }
    [[nodiscard]] fs::path pluginFolder() const { return target_.root / target_.folder; }
    // A fresh source bundle, version 2.
    void writeSource() {
        // Removes the whole carried folder and not just the bundle, so a link put in place of the
        // bundle goes as well.
        fs::remove_all(source_.parent_path());
        fs::create_directories(source_.parent_path());
        writeBundle(source_, {.version = "2", .executableBytes = "new code"});
    }

    // Must stay the first member: root_, target_ and source_ are built from it in order of
    // declaration.
    testing::TemporaryFolder folder_{"plugin-install"};
    fs::path root_ = folder_ / "root";
    PluginInstallTarget target_{root_, "Library/CoreMediaIO/Plug-Ins/DAL", "Lumivar.plugin"};
    fs::path source_ = folder_ / "carried" / "LumivarPlugin.plugin";
};

// Whatever the source's modes and the umask, the copy has the fixed ones: no setuid, setgid or
// sticky bit survives, and the folders made on the way are 0755.
TEST_F(PluginBundleInstallTest, TheCopyHasFixedModesWhateverTheSourceAndTheUmask) {
    // A file of the source with the mode it is given there and the mode its copy must have.
    struct SourceFile {
        const char* path;
        mode_t mode;
        mode_t installed;
    };
    // The execute permission decides which of the two modes a copy gets: 0700 becomes 0755, while
    // 0600 becomes 0644. Special bits are dropped on the way, so 04755 ends as 0755 and 01644 as
    // 0644.
    const SourceFile files[] = {
        {"Contents/Linux/LumivarPlugin", 04755, 0755},  // setuid
        {"Contents/Linux/helper", 02755, 0755},         // setgid
        {"Contents/Resources/sticky", 01644, 0644},
        {"Contents/Resources/private", 0600, 0644},
        {"Contents/Resources/owner-only-tool", 0700, 0755},
        {"Contents/Resources/read-only", 0444, 0644},
    };
    // The masks run from one that takes nothing away to one that takes everything from group and
    // others. Under 077 a folder merely created with 0755 would end up as 0700, so the modes must
    // be set regardless of the mask.
    for (const mode_t mask : {mode_t{000}, mode_t{022}, mode_t{077}}) {
        // The mask is printed in decimal: 022 appears as 18 and 077 as 63.
        SCOPED_TRACE("umask " + std::to_string(mask));
        // Without this the second and third round would find the folders of the first and would
        // not show which mode new ones get.
        fs::remove_all(root_ / "Library");
        writeSource();
        for (const SourceFile& file : files) {
            writeFile(source_ / file.path, file.path);
            // The mode is set after the bytes are written, because a write may clear setuid and
            // setgid, and a file at 0444 cannot be opened for writing by an ordinary user.
            ASSERT_EQ(chmod((source_ / file.path).c_str(), file.mode), 0);
        }
        // Setgid and sticky on a folder, which the copy must lose just as the files do.
        ASSERT_EQ(chmod((source_ / "Contents/Resources").c_str(), 03755), 0);
        // Begins only once the source is complete, so the mask affects the installation alone, and
        // ends with the round. A source written under mask 000 would be writable by others and
        // refused.
        const UmaskScope scope(mask);

        ASSERT_EQ(failureOf(installPluginBundle(source_, target_)), std::nullopt);

        // New files belong to the effective user, so the same table holds for root and for an
        // ordinary user.
        std::map<std::string, Entry> expected = {
            {"Contents", {0755, geteuid(), 'd'}},
            {"Contents/Info.plist", {0644, geteuid(), 'f'}},
            {"Contents/Linux", {0755, geteuid(), 'd'}},
            {"Contents/Resources", {0755, geteuid(), 'd'}},
        };
        for (const SourceFile& file : files) {
            expected[file.path] = {file.installed, geteuid(), 'f'};
        }
        // Equality of the whole maps also catches an entry that is missing from the copy or was
        // added to it.
        EXPECT_EQ(treeOf(target_.path()), expected);
        EXPECT_EQ(modeOf(target_.path()), 0755u);
        for (const fs::path& made : {root_ / "Library", root_ / "Library/CoreMediaIO",
                                     root_ / "Library/CoreMediaIO/Plug-Ins", pluginFolder()}) {
            EXPECT_EQ(modeOf(made), 0755u) << made;
        }
        EXPECT_EQ(fileBytes(target_.path() / "Contents/Linux/LumivarPlugin"),
                  "Contents/Linux/LumivarPlugin");
        expectNothingBeside();
    }
}

// Each case starts from a sound source and spoils one thing in it, then looks for its own reason
// in the message, so that a refusal on other grounds does not pass for the expected one.
TEST_F(PluginBundleInstallTest, ARefusedOrFailedInstallationLeavesTheEarlierBundle) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& source)> make;
        const char* reason;  // part of the message
    };
    // Lies outside the source and is filled with a valid bundle, so that a followed link would
    // lead to good content and the link itself is the only ground for refusal.
    const fs::path elsewhere = folder_ / "elsewhere.plugin";
    const bool root = geteuid() == 0;
    // The name "../Linux/LumivarPlugin", joined to Contents/Linux, leads back to the executable
    // that writeBundle made. Looking for the file would therefore succeed, and only a check of the
    // name can refuse it.
    std::vector<Case> cases = {
        {"no bundle at all", [](const fs::path& s) { fs::remove_all(s); }, "no bundle at"},
        {"an Info.plist that is not a property list",
         [](const fs::path& s) { writeBundle(s, {.infoPlist = "not a plist"}); },
         "not a property list"},
        {"no factory for the DAL plug-in type",
         [](const fs::path& s) {
             // A well-formed property list that names an existing executable, so the missing
             // factory registration is all that is wrong with it.
             writeBundle(s, {.infoPlist = "<plist><dict><key>CFBundleExecutable</key>"
                                          "<string>LumivarPlugin</string></dict></plist>"});
         },
         "registers no factory for the DAL plug-in type"},
        {"an executable name leaving the bundle",
         [](const fs::path& s) { writeBundle(s, {.executable = "../Linux/LumivarPlugin"}); },
         "not a plain file name"},
        {"an executable missing from Contents/Linux",
         [](const fs::path& s) { writeBundle(s, {.executable = "Missing"}); }, "is missing"},
        {"a linked bundle root",
         [elsewhere](const fs::path& s) {
             writeBundle(elsewhere);
             fs::remove_all(s);
             fs::create_directory_symlink(elsewhere, s);
         },
         "is a link"},
        {"a linked Contents/Linux",
         [elsewhere](const fs::path& s) {
             writeBundle(elsewhere);
             fs::remove_all(s / "Contents/Linux");
             fs::create_directory_symlink(elsewhere / "Contents/Linux", s / "Contents/Linux");
         },
         "Contents/Linux is a link"},
        {"a link inside",
         [](const fs::path& s) {
             // The target, seen from Contents/Resources, is the bundle's own Info.plist: a link is
             // refused even when it stays inside the bundle.
             fs::create_directories(s / "Contents/Resources");
             fs::create_symlink("../Info.plist", s / "Contents/Resources/alias");
         },
         "Contents/Resources/alias is a link"},
        // The copy fails half-way: the FIFO sits among files that were copied before it.
        {"a FIFO",
         [](const fs::path& s) {
             for (const char* name : {"a", "b", "c", "d"}) {
                 writeFile(s / "Contents/Resources" / name, name);
             }
             testing::makeNamedPipe(s / "Contents/Resources/pipe");
         },
         "Contents/Resources/pipe is neither a file nor a folder"},
        {"a file others may write",
         [](const fs::path& s) {
             writeFile(s / "Contents/Resources/shared", "x");
             fs::permissions(s / "Contents/Resources/shared", fs::perms::others_write,
                             fs::perm_options::add);
         },
         "writable by group or others"},
        {"a folder the group may write",
         [](const fs::path& s) {
             fs::permissions(s / "Contents", fs::perms::group_write, fs::perm_options::add);
         },
         "Contents is writable by group or others"},
    };
    // Making a device node and giving a file away need root, so these cases are added only then.
    // Otherwise a note at the end of the test says that they did not run.
    if (root) {
        cases.push_back(
            {"a device node",
             [](const fs::path& s) {
                 ASSERT_EQ(mknod((s / "Contents/zero").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
             },
             "Contents/zero is neither a file nor a folder"});
        cases.push_back(
            {"a file of another user",
             [](const fs::path& s) {
                 writeFile(s / "Contents/Resources/theirs", "x");
                 ASSERT_EQ(chown((s / "Contents/Resources/theirs").c_str(), kOtherUser, kOtherUser),
                           0);
             },
             "owned by another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both bundles are made anew for every case, so neither what a case did to the source nor
        // what an installation did to the target reaches the next one.
        installEarlier();
        writeSource();
        c.make(source_);

        const std::optional<std::string> failed = failureOf(installPluginBundle(source_, target_));

        ASSERT_TRUE(failed.has_value());
        EXPECT_NE(failed->find(c.reason), std::string::npos) << *failed;
        // The reason is promised in one line, so a line break anywhere in it is a failure.
        EXPECT_EQ(failed->find('\n'), std::string::npos) << *failed;
        expectEarlierIntact();
        expectNothingBeside();
    }
    if (!root) {
        std::cout << "[  NOTE    ] device nodes and other users' files need root (mknod, chown): "
                     "those cases did not run\n";
    }
}

// The way to the plug-in folder is followed without links and only through folders nobody else
// may write; a folder of ours that an earlier installation left writable to others is closed
// again, and a sticky one such as /tmp is left as it is.
TEST_F(PluginBundleInstallTest, TheWayToThePluginFolderIsCheckedAndOurFoldersRepaired) {
    // Here make prepares the root that is installed into, while the source is sound in every case.
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> make;
        const char* reason;  // none: the installation succeeds
        // The mode Library must have after a successful installation. Only the sticky case gives
        // another value, 01777, which has to survive.
        mode_t libraryMode = 0755;
    };
    const fs::path outside = folder_ / "outside";
    std::vector<Case> cases = {
        {"a file where a folder belongs",
         [](const fs::path& r) { writeFile(r / "Library", "a file"); }, "Library is not a folder"},
        {"a link on the way",
         [outside](const fs::path& r) {
             fs::create_directories(outside);
             fs::create_directory_symlink(outside, r / "Library");
         },
         "Library is not a folder"},
        {"a folder of ours left writable to all",
         [](const fs::path& r) {
             fs::create_directories(r / "Library/CoreMediaIO");
             // chmod is not subject to the umask, so the folder really is 0777 whatever mask the
             // test runs under.
             ASSERT_EQ(chmod((r / "Library/CoreMediaIO").c_str(), 0777), 0);
         },
         nullptr},
        {"a sticky folder",
         [](const fs::path& r) {
             fs::create_directories(r / "Library");
             ASSERT_EQ(chmod((r / "Library").c_str(), 01777), 0);
         },
         nullptr, 01777},
    };
    if (geteuid() == 0) {
        cases.push_back({"a folder of another user writable to all",
                         [](const fs::path& r) {
                             fs::create_directories(r / "Library");
                             ASSERT_EQ(chown((r / "Library").c_str(), kOtherUser, kOtherUser), 0);
                         },
                         "owned by another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything below root is dropped, an installed bundle included, so each case meets only
        // the folders it made itself.
        fs::remove_all(root_);
        fs::remove_all(outside);
        fs::create_directories(root_);
        writeSource();
        c.make(root_);

        const std::optional<std::string> failed = failureOf(installPluginBundle(source_, target_));

        if (c.reason == nullptr) {
            EXPECT_EQ(failed, std::nullopt);
            // Holds for both succeeding cases by different ways: in one the folder was 0777 and
            // lost its write permissions, in the other it did not exist and was made 0755.
            EXPECT_EQ(modeOf(root_ / "Library/CoreMediaIO"), 0755u);
            EXPECT_EQ(modeOf(root_ / "Library"), c.libraryMode);
            EXPECT_EQ(fileBytes(target_.path() / "Contents/Linux/LumivarPlugin"), "new code");
            continue;
        }
        ASSERT_TRUE(failed.has_value());
        EXPECT_NE(failed->find(c.reason), std::string::npos) << *failed;
        // Had the link been followed, the next folder on the way, CoreMediaIO, would have been
        // made in outside.
        EXPECT_FALSE(fs::exists(outside / "CoreMediaIO")) << "written through the link";
    }
}

// A racing thread keeps renaming a link to a secret over a file of the source, and a regular
// file back: each installation fails or copies the regular file, never what the link names.
TEST_F(PluginBundleInstallTest, ASourceSwappedDuringTheCopyNeverGivesALinksTarget) {
    // The secret belongs to the user running the test and is closed to everyone else, so neither
    // its owner nor its mode would stop a copy. Only the refusal to follow links keeps it out.
    writeFile(folder_ / "secret", "SECRET");
    ASSERT_EQ(chmod((folder_ / "secret").c_str(), 0600), 0);
    writeSource();
    const fs::path racy = source_ / "Contents/Resources/racy";
    writeFile(racy, "regular");
    // More files around the contested one give the copy more to do, so that the swaps can fall at
    // different moments of it.
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        writeFile(source_ / "Contents/Resources" / name, std::string(4096, *name));
    }
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        const fs::path link = folder_ / "carried/link";
        const fs::path file = folder_ / "carried/file";
        // The overloads taking an error code are used because an exception leaving the thread
        // would end the whole test program.
        std::error_code ignored;
        while (!stop) {
            fs::remove(link, ignored);
            fs::create_symlink(folder_ / "secret", link, ignored);
            // A rename replaces its target in one step, so racy is at every moment either the link
            // or a regular file, and is not missing in between.
            fs::rename(link, racy, ignored);
            writeFile(file, "regular");
            fs::rename(file, racy, ignored);
        }
    });
    // How the runs divide depends on timing, so the two counts are only reported and not compared
    // with a number.
    int installed = 0;
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        // A refusal is a fair outcome here. The contents are looked at only after a success, since
        // after a refusal the target still holds what an earlier run left.
        if (failureOf(installPluginBundle(source_, target_))) {
            ++refused;
            continue;
        }
        ++installed;
        const std::string copied = fileBytes(target_.path() / "Contents/Resources/racy");
        EXPECT_EQ(copied, "regular") << "run " << i;
        // Asked separately because fileBytes follows links and so cannot tell a link to a file
        // from the file itself.
        EXPECT_FALSE(fs::is_symlink(target_.path() / "Contents/Resources/racy"));
    }
    stop = true;
    swapper.join();
    std::cout << "[  NOTE    ] " << installed << " installed, " << refused << " refused\n";
    // Also requires that at least one of the 200 runs succeeded, as the installed bundle must be
    // the one entry in the folder.
    expectNothingBeside();
}

// A watcher looking at the installed bundle all the time never finds it missing.
TEST_F(PluginBundleInstallTest, TheInstalledBundleIsNeverMissingWhileItIsReplaced) {
    installEarlier();
    writeSource();
    std::atomic<bool> stop = false;
    std::atomic<int> missing = 0;
    std::thread watcher([&] {
        // A path inside the bundle, so the lookup fails when the bundle's folder is gone and also
        // when it is there but not yet filled.
        const fs::path installedPlist = bundleInfoPlist(target_.path());
        while (!stop) {
            struct stat status {};
            // Only ENOENT counts as missing.
            if (lstat(installedPlist.c_str(), &status) != 0 && errno == ENOENT) {
                ++missing;
            }
        }
    });
    // A bundle is already in place before the first round, so all 100 installations are
    // replacements and the watcher has no rightful gap to see.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(failureOf(installPluginBundle(source_, target_)), std::nullopt);
    }
    stop = true;
    watcher.join();
    EXPECT_EQ(missing, 0);
    expectNothingBeside();
}

// Two installations at once would share the hidden copy: the second is refused, the first's
// bundle stays.
TEST_F(PluginBundleInstallTest, ASecondInstallationAtOnceIsRefused) {
    // Also makes the plug-in folder, which is opened for the lock below.
    installEarlier();
    writeSource();
    const int held = open(pluginFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Stands in for the first installation. A flock lock belongs to the open file description, so
    // it also conflicts with a lock taken through another open in the same process, and no second
    // process is needed.
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    const std::optional<std::string> failed = failureOf(installPluginBundle(source_, target_));

    // Closing the only descriptor releases the lock, which lets the last installation of this test
    // go through.
    close(held);
    EXPECT_EQ(failed, std::optional<std::string>("another installation is running"));
    expectEarlierIntact();
    EXPECT_EQ(failureOf(installPluginBundle(source_, target_)), std::nullopt)
        << "once the first has ended";
}

// The system path is also written out as one constant, and this keeps it in step with the target's
// parts. For the other folder the trailing slash matters: parent_path of "/home/me/dal/" is
// "/home/me/dal", so the slash has to go before root and folder are split.
TEST(PluginInstallTargetTest, TheSystemFolderAndAnotherOne) {
    EXPECT_EQ(PluginInstallTarget::system().path(), fs::path(kInstalledPluginPath));
    const PluginInstallTarget other = PluginInstallTarget::inFolder("/home/me/dal/");
    EXPECT_EQ(other.root, fs::path("/home/me"));
    EXPECT_EQ(other.folder, fs::path("dal"));
    EXPECT_EQ(other.path(), fs::path("/home/me/dal/Lumivar.plugin"));
}

}  // namespace
}  // namespace lumivar
