#include "platform/system/private_file.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFile, WrittenFileAndNewFoldersAreOnlyTheUsersAndReadBack) {
    testing::TemporaryFolder folder("private-file");
    const fs::path path = folder / "a" / "b" / "token";
    const auto written = writePrivateFile(path, "secret\n");
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder / "a").permissions() & fs::perms::all, fs::perms::owner_all);
    const auto read = readPrivateFile(path, 100);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, "secret\n");
    // Replacing keeps the mode, even over a file someone widened.
    fs::permissions(path, fs::perms::all);
    const auto rewritten = writePrivateFile(path, "other");
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto reread = readPrivateFile(path, 100);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(*reread, "other");
}

TEST(PrivateFile, ReadRefusesWhatIsNotPrivateRegularAndSmall) {
    testing::TemporaryFolder folder("private-file");
    const fs::path good = folder / "good";
    const auto written = writePrivateFile(good, "127.0.0.1:4000");
    ASSERT_TRUE(written.has_value()) << written.error();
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
        const auto read = readPrivateFile(c.path, c.maxBytes);
        ASSERT_FALSE(read.has_value()) << *read;
        EXPECT_EQ(read.error(), c.reason);
    }
}

// One holder at a time, until it lets go; the socket peer is whoever connected.
TEST(PrivateFile, ALockHasOneHolderAndALocalPeerIsKnownByItsUser) {
    testing::TemporaryFolder folder("private-file");
    const fs::path path = folder / "run" / "service.lock";
    {
        auto first = lockPrivateFile(path);
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        const auto second = lockPrivateFile(path);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "held by another process");
    }
    EXPECT_TRUE(lockPrivateFile(path).has_value()) << "let go with the descriptor";

    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const FileDescriptor one(ends[0]);
    const FileDescriptor other(ends[1]);
    EXPECT_EQ(socketPeerUserId(one.get()), std::optional<uint32_t>(::geteuid()));
    EXPECT_EQ(socketPeerUserId(-1), std::nullopt);
}

}  // namespace
}  // namespace lumivar
