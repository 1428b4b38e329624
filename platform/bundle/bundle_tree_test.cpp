// Putting a finished copy in place, by either method: the copy is installed and what was there
// is gone; a move that fails leaves the installed bundle as it was.
#include "platform/bundle/internal/bundle_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/system/file_descriptor.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar::platform {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since ofstream does not. The temporary stream is flushed and
// closed at the end of the statement, so the file is complete on return.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file reads as an empty string, so comparing with non-empty text also proves that the
// file exists.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so the names are sorted to make comparisons stable.
    // Dot names are listed too, which lets a leftover staging folder show up.
    std::sort(names.begin(), names.end());
    return names;
}

// Why it failed; empty when it did not.
std::string failureOf(const Expected<void>& done) {
    // Comparing this text with "" makes a failing test print the reason instead of just false.
    return done ? std::string() : done.error();
}

TEST(SwapIntoPlaceTest, EitherMethodInstallsTheCopyAndRemovesTheEarlierOne) {
    for (const SwapMethod method : {SwapMethod::exchange, SwapMethod::renameAside}) {
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(method == SwapMethod::exchange ? "exchange" : "rename aside") +
                         (earlier ? ", over an earlier bundle" : ", into an empty folder"));
            testing::TemporaryFolder folder("bundle-swap");
            if (earlier) {
                writeFile(folder / "Lumivar.plugin/Contents/old", "old");
            }
            writeFile(folder / ".Lumivar.plugin.installing/Contents/new", "new");
            // The calls take names relative to this folder descriptor, so it must stay open until
            // they are done.
            const FileDescriptor fd(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));

            EXPECT_EQ(failureOf(swapIntoPlace(fd.get(), ".Lumivar.plugin.installing",
                                              "Lumivar.plugin", method)),
                      "");

            EXPECT_EQ(readFile(folder / "Lumivar.plugin/Contents/new"), "new");
            // One name left means that neither the staging folder nor an earlier bundle under
            // another name remains.
            EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Lumivar.plugin"});
            // Finding "new" alone shows that the old tree was replaced and not merged with the
            // copy.
            EXPECT_EQ(namesIn(folder / "Lumivar.plugin/Contents"), std::vector<std::string>{"new"});
        }
    }
}

TEST(SwapIntoPlaceTest, AFailedMoveLeavesTheInstalledBundle) {
    for (const SwapMethod method : {SwapMethod::exchange, SwapMethod::renameAside}) {
        SCOPED_TRACE(method == SwapMethod::exchange ? "exchange" : "rename aside");
        testing::TemporaryFolder folder("bundle-swap");
        writeFile(folder / "Lumivar.plugin/Contents/old", "old");
        const FileDescriptor fd(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));

        // Nothing named .missing was created, so the move has no source and must fail with either
        // method.
        const auto swapped = swapIntoPlace(fd.get(), ".missing", "Lumivar.plugin", method);

        ASSERT_FALSE(swapped.has_value());
        // Looking for this text ties the failure to the move itself and not to some other step.
        EXPECT_NE(swapped.error().find("cannot move"), std::string::npos) << swapped.error();
        EXPECT_EQ(readFile(folder / "Lumivar.plugin/Contents/old"), "old");
        // Whatever a method did before failing, the bundle must be back under its own name with
        // nothing beside it.
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Lumivar.plugin"});
    }
}

TEST(RemoveTreeTest, RemovesLinksAsLinksAndNeverWhatTheyName) {
    testing::TemporaryFolder folder("bundle-remove");
    writeFile(folder / "kept/file", "kept");
    writeFile(folder / "tree/a/b/file", "gone");
    // The link sits inside the doomed tree and points at a folder outside it, so a removal that
    // followed links would delete kept/file.
    fs::create_directory_symlink(folder / "kept", folder / "tree/a/link");
    const FileDescriptor fd(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));

    EXPECT_EQ(failureOf(removeTree(fd.get(), "tree")), "");
    // A name that does not exist counts as removed, so callers need not check for it first.
    EXPECT_EQ(failureOf(removeTree(fd.get(), "nothing-there")), "");

    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"kept"});
    EXPECT_EQ(readFile(folder / "kept/file"), "kept");
}

}  // namespace
}  // namespace lumivar::platform
