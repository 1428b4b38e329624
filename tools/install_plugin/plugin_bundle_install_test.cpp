// Installing a bundle over the installed one: a complete copy in place, links kept as links and
// no write access for others; and every refused or failed installation leaves the earlier bundle
// as it was, with no half copy beside it.
#include "tools/install_plugin/plugin_bundle_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/named_pipe.h"
#include "platform/testing/temporary_folder.h"
#include "tools/install_plugin/bundle_property_list.h"
#include "tools/install_plugin/testing/plugin_bundle_fixture.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using testing::BundleFixture;
using testing::fileBytes;
using testing::writeBundle;

// Each test starts with neither bundle present: source_ and destination_ are only paths inside its
// temporary folder until a test writes them. The two bundle names differ, so a passing
// installation also shows that the copy takes the destination's name.
class PluginBundleInstallTest : public ::testing::Test {
  protected:
    // The earlier installation, version 1.
    void installEarlier() {
        writeBundle(destination_, {.version = "1", .executableBytes = "old code"});
    }
    void expectEarlierIntact() const {
        // Version and executable bytes are checked together, so a bundle mixing old and new files
        // would fail too.
        EXPECT_EQ(bundleString(destination_, "CFBundleVersion"), "1");
        EXPECT_EQ(fileBytes(destination_ / "Contents/Linux/LumivarPlugin"), "old code");
    }
    // Only the installed bundle is in the plug-in folder: no copy under a hidden name.
    void expectNothingBeside() const {
        std::vector<std::string> names;
        // The iterator also returns dot names, so a leftover .Lumivar.plugin.installing or
        // .Lumivar.plugin.previous would make the lists differ. It throws if the DAL folder does
        // not exist.
        for (const auto& entry : fs::directory_iterator(folder_ / "DAL")) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"Lumivar.plugin"});
    }

    // Must stay declared before the two paths: members are initialized in declaration order and
    // both are built from it.
    testing::TemporaryFolder folder_{"plugin-install"};
    fs::path destination_ = folder_ / "DAL" / "Lumivar.plugin";
    fs::path source_ = folder_ / "carried" / "LumivarPlugin.plugin";
};

TEST_F(PluginBundleInstallTest, ACompleteCopyReplacesTheInstalledBundle) {
    installEarlier();
    writeBundle(source_, {.version = "2", .executableBytes = "new code"});
    // The target is relative to Contents, so the link leads to a real folder; a copy that followed
    // it would leave a directory at Alias instead of a link.
    fs::create_directory_symlink("Linux", source_ / "Contents" / "Alias");
    // Mode 0777 is set explicitly, so the write bits to be removed are there whatever the umask.
    fs::permissions(source_ / "Contents/Linux/LumivarPlugin", fs::perms::all);

    EXPECT_EQ(installPluginBundle(source_, destination_), std::nullopt);

    EXPECT_EQ(bundleString(destination_, "CFBundleVersion"), "2");
    EXPECT_EQ(fileBytes(destination_ / "Contents/Linux/LumivarPlugin"), "new code");
    EXPECT_TRUE(fs::is_symlink(destination_ / "Contents/Alias"));
    EXPECT_EQ(fs::read_symlink(destination_ / "Contents/Alias"), "Linux");
    const fs::perms perms = fs::status(destination_ / "Contents/Linux/LumivarPlugin").permissions();
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    // Only the write bits of group and others may go: 0777 becomes 0755, and the executable stays
    // runnable.
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    expectNothingBeside();
}

TEST_F(PluginBundleInstallTest, TheFirstInstallationMakesThePluginFolder) {
    writeBundle(source_);

    EXPECT_EQ(installPluginBundle(source_, destination_), std::nullopt);

    // The source was written with the fixture's default version, and nothing was installed before,
    // so this 1 can only come from the copy.
    EXPECT_EQ(bundleString(destination_, "CFBundleVersion"), "1");
    expectNothingBeside();
}

// All cases but the last are refused by notAPluginBundle() before anything beside the destination
// is touched. The last passes that check and fails in the copy, so there the hidden copy has to be
// cleaned up.
TEST_F(PluginBundleInstallTest, ARefusedOrFailedInstallationLeavesTheEarlierBundle) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& source)> make;
    };
    // The name "../Linux/LumivarPlugin" resolves to a file that exists, so only the plain-name
    // check can refuse it. "Missing" is a plain name, so it gets as far as the file check.
    const std::vector<Case> cases = {
        {"no bundle at all", [](const fs::path&) {}},
        {"an Info.plist that is not a property list",
         [](const fs::path& s) { writeBundle(s, {.infoPlist = "not a plist"}); }},
        {"an Info.plist holding an array",
         [](const fs::path& s) {
             writeBundle(s, {.infoPlist = "<plist><array><string>x</string></array></plist>"});
         }},
        {"an executable name that is not a string",
         [](const fs::path& s) {
             writeBundle(s, {.infoPlist = "<plist><dict><key>CFBundleExecutable</key>"
                                          "<integer>1</integer></dict></plist>"});
         }},
        {"an executable name leaving the bundle",
         [](const fs::path& s) { writeBundle(s, {.executable = "../Linux/LumivarPlugin"}); }},
        {"an executable missing from Contents/Linux",
         [](const fs::path& s) { writeBundle(s, {.executable = "Missing"}); }},
        // The copy fails half-way: a FIFO is neither a file nor a folder and cannot be copied.
        {"a file that cannot be copied",
         [](const fs::path& s) {
             // The bundle is valid before the pipe is added, otherwise the source check would
             // refuse it and the copy would never start.
             writeBundle(s);
             fs::create_directories(s / "Contents/Resources");
             testing::makeNamedPipe(s / "Contents/Resources/pipe");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installEarlier();
        // Clears the previous case's source, so that a case which writes nothing really has no
        // bundle, wherever it stands in the table.
        fs::remove_all(source_.parent_path());
        fs::create_directories(source_.parent_path());
        c.make(source_);

        const std::optional<std::string> failed = installPluginBundle(source_, destination_);

        // Fatal on purpose, since the next check dereferences the reason.
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->find('\n'), std::string::npos) << *failed;
        expectEarlierIntact();
        expectNothingBeside();
    }
}

TEST_F(PluginBundleInstallTest, APluginFolderThatCannotBeMadeIsAFailure) {
    writeBundle(source_);
    // Library becomes a regular file, so creating root/Library/DAL fails before any copy is made.
    fs::create_directories(folder_ / "root");
    { std::ofstream(folder_ / "root" / "Library") << "a file where a folder belongs"; }

    EXPECT_NE(installPluginBundle(source_, folder_ / "root/Library/DAL/Lumivar.plugin"),
              std::nullopt);
}

}  // namespace
}  // namespace lumivar
