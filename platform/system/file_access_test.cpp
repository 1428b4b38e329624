/*
 * Checks isWritable against real files in a temporary folder: first paths whose answer follows
 * from where they lie and whether they exist, then paths closed by their permission bits alone.
 */
#include "platform/system/file_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

TEST(FileAccess, WritableIsWhatThisProcessMayChangeOrMakeFilesIn) {
    const testing::TemporaryFolder folder("lumivar-access");
    // The stream is a temporary, so the text is written and the file closed before the cases look
    // at it.
    std::ofstream(folder / "file") << "x";
    // The path below a file fails with ENOTDIR and the empty one with ENOENT; both have to come
    // out as a plain false.
    const struct {
        const char* name;
        fs::path path;
        bool writable;
    } cases[] = {
        {"own folder", folder.path(), true},    {"own file", folder / "file", true},
        {"missing", folder / "missing", false}, {"below a file", folder / "file" / "a", false},
        {"empty path", fs::path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWritable(c.path), c.writable);
    }
}

TEST(FileAccess, ReadOnlyPermissionsKeepOthersThanTheAdministratorOut) {
    const testing::TemporaryFolder folder("lumivar-access");
    std::ofstream(folder / "read-only") << "x";
    fs::permissions(folder / "read-only", fs::perms::owner_read);
    fs::create_directory(folder / "closed-folder");
    // Reading and searching stay allowed, so only the missing write bit can make the answer false.
    fs::permissions(folder / "closed-folder", fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() == 0) {
        GTEST_SKIP() << "the administrator may write whatever the permissions say";
    }
    EXPECT_FALSE(isWritable(folder / "read-only"));
    EXPECT_FALSE(isWritable(folder / "closed-folder"));
}

}  // namespace
}  // namespace lumivar
