#include "platform/system/private_file.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFile, WrittenFileAndNewFoldersAreOnlyTheUsersAndReadBack) {
    testing::TemporaryFolder folder("private-file");
    const fs::path path = folder / "a" / "b" / "token";
    std::string error;
    ASSERT_TRUE(writePrivateFile(path, "secret\n", error)) << error;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder / "a").permissions() & fs::perms::all, fs::perms::owner_all);
    std::string reason;
    EXPECT_EQ(readPrivateFile(path, 100, reason), "secret\n");
    // Replacing keeps the mode, even over a file someone widened.
    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(writePrivateFile(path, "other", error)) << error;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readPrivateFile(path, 100, reason), "other");
}

TEST(PrivateFile, ReadRefusesWhatIsNotPrivateRegularAndSmall) {
    testing::TemporaryFolder folder("private-file");
    const fs::path good = folder / "good";
    std::string error;
    ASSERT_TRUE(writePrivateFile(good, "127.0.0.1:4000", error)) << error;
    const fs::path wide = folder / "wide";
    std::ofstream(wide) << "127.0.0.1:4000";
    fs::permissions(wide, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const fs::path link = folder / "link";
    fs::create_symlink(good, link);
    const fs::path directory = folder / "directory";
    fs::create_directory(directory);
    fs::permissions(directory, fs::perms::owner_all);

    struct Case {
        const char* name;
        fs::path path;
        size_t maxBytes;
        const char* reason;
    } const cases[] = {
        {"missing", folder / "none", 100, "missing"},
        {"readable by others", wide, 100, "open to group or others"},
        {"a link to a good file", link, 100, "a symbolic link"},
        {"a folder", directory, 100, "not a regular file"},
        {"longer than allowed", good, 4, "longer than 4 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_EQ(readPrivateFile(c.path, c.maxBytes, reason), std::nullopt);
        EXPECT_EQ(reason, c.reason);
    }
}

}  // namespace
}  // namespace lumivar
