/*
 * Checks the life of real folders on disk: two made with the same prefix differ, start empty and
 * vanish with their contents, and a prefix that names a missing parent makes the constructor
 * throw.
 */
#include "platform/testing/temporary_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumivar::testing {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, EachIsNewAndEmptyAndGoesWithEverythingInIt) {
    // These copies of the paths outlive the inner block, so they can be looked up after both
    // destructors have run.
    fs::path first;
    fs::path second;
    {
        const TemporaryFolder a("lumivar-folder-test");
        const TemporaryFolder b("lumivar-folder-test");
        first = a.path();
        second = b.path();
        EXPECT_NE(first, second);
        for (const TemporaryFolder* folder : {&a, &b}) {
            EXPECT_TRUE(fs::is_directory(folder->path()));
            EXPECT_TRUE(fs::is_empty(folder->path()));
            EXPECT_EQ(folder->path().parent_path(), fs::temp_directory_path());
            EXPECT_TRUE(folder->path().filename().string().starts_with("lumivar-folder-test-"));
        }
        // Nested content shows that removal is recursive; removing just the top folder would fail
        // while it is not empty.
        fs::create_directories(a / "inner" / "deeper");
        std::ofstream(a / "inner" / "deeper" / "file") << "x";
        EXPECT_EQ(a / "inner", first / "inner");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

TEST(TemporaryFolder, AFolderThatCannotBeMadeThrows) {
    // mkdtemp creates only the last path component, so it fails when the parent is missing.
    EXPECT_THROW(TemporaryFolder("no-such-folder/inside"), std::system_error);
}

}  // namespace
}  // namespace lumivar::testing
