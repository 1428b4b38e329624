// The plug-in folder's snapshot tells an update from no change however the update was made:
// swapped into place, copied over the installed files with their times kept (cp -a), or
// renamed over them with the earlier time; bundles on their way in do not count.
#include "tools/camera/serve/plugin_folder_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "platform/bundle/testing/plugin_bundle_fixture.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void overwrite(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The bundle's executable rewritten in place (its inode kept), with its earlier time moved by
// shift, as cp -a leaves it with its source's time.
void rewriteExecutable(const fs::path& bundle, const std::string& bytes,
                       fs::file_time_type::duration shift) {
    const fs::path executable = bundle / "Contents/Linux/LumivarPlugin";
    const auto earlier = fs::last_write_time(executable);
    overwrite(executable, bytes);
    fs::last_write_time(executable, earlier + shift);
}

TEST(PluginFolderSnapshotTest, AnUpdateIsNoticedHoweverItWasCopied) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& bundle)> change;
        bool noticed;
    };
    const Case cases[] = {
        {"nothing changed", [](const fs::path&) {}, false},
        {"a bundle on its way in, under a hidden name",
         [](const fs::path& b) { testing::writeBundle(b.parent_path() / ".Lumivar.plugin.new"); },
         false},
        // cp -a of a new build: the executable rewritten in place (same inode, same size) with
        // its source's time, Info.plist and the folders unchanged and their times restored.
        {"the executable copied over with its source's time",
         [](const fs::path& b) { rewriteExecutable(b, "plug-in cod2", -1h); }, true},
        {"the executable renamed over with the same size and time",
         [](const fs::path& b) {
             const fs::path executable = b / "Contents/Linux/LumivarPlugin";
             const fs::path fresh = b / "Contents/Linux/.new";
             overwrite(fresh, "plug-in cod2");
             fs::last_write_time(fresh, fs::last_write_time(executable));
             fs::rename(fresh, executable);
         },
         true},
        {"a bigger executable with the time kept",
         [](const fs::path& b) { rewriteExecutable(b, "a longer plug-in code", {}); }, true},
        {"Info.plist naming another executable",
         [](const fs::path& b) {
             fs::copy_file(b / "Contents/Linux/LumivarPlugin", b / "Contents/Linux/Other");
             testing::writeBundle(b, {.executable = "Other"});
         },
         true},
        {"the bundle swapped for a copy",
         [](const fs::path& b) {
             const fs::path copy = b.parent_path() / ".Lumivar.plugin.installing";
             fs::copy(b, copy, fs::copy_options::recursive);
             fs::remove_all(b);
             fs::rename(copy, b);
         },
         true},
        {"another bundle added",
         [](const fs::path& b) { testing::writeBundle(b.parent_path() / "Other.plugin"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder("plugin-snapshot");
        const fs::path bundle = testing::writeBundle(folder / "Lumivar.plugin");
        std::ofstream(folder / "notes.txt") << "not a bundle";
        const auto folderTime = fs::last_write_time(folder.path());
        const auto contentsTime = fs::last_write_time(bundle / "Contents");
        const PluginFolderSnapshot before = snapshotPluginFolder(folder.path());
        ASSERT_EQ(before.bundles.size(), 1u);
        ASSERT_TRUE(before.bundles[0].executable.has_value());

        c.change(bundle);
        // As cp -a leaves them: the folders' times are those of the source, here the earlier
        // ones.
        std::error_code ignored;
        fs::last_write_time(folder.path(), folderTime, ignored);
        fs::last_write_time(bundle / "Contents", contentsTime, ignored);

        EXPECT_EQ(snapshotPluginFolder(folder.path()) != before, c.noticed);
    }
    EXPECT_TRUE(snapshotPluginFolder("/nowhere/at/all").bundles.empty());
}

}  // namespace
}  // namespace lumivar
