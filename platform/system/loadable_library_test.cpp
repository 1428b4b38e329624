#include "platform/system/loadable_library.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = LUMIVAR_LOADABLE_FIXTURE;
constexpr const char* kTwice = "lumivarFixtureTwice";

// Opening, or a test failure and an empty library.
std::optional<LoadableLibrary> opened(LoadableLibrary::OpenResult result) {
    if (!result) {
        ADD_FAILURE() << result.error();
        return std::nullopt;
    }
    return std::move(result).value();
}

bool isLoaded(const fs::path& path) {
    return LoadableLibrary::openLoaded(path).has_value();
}

TEST(LoadableLibrary, ExportedFunctionsAreFoundAndOthersAreNot) {
    auto library = opened(LoadableLibrary::open(kFixture));
    ASSERT_TRUE(library);
    auto* twice = library->function<int(int)>(kTwice);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(library->symbol(kTwice), reinterpret_cast<void*>(twice));
    EXPECT_EQ(library->symbol("lumivarFixtureThrice"), nullptr);
    EXPECT_EQ(library->symbol(""), nullptr);
}

TEST(LoadableLibrary, WhatCannotBeOpenedGivesTheLoadersReasonOnOneLine) {
    const testing::TemporaryFolder folder("lumivar-loadable");
    std::ofstream(folder / "garbage.so") << "this is not a shared object";
    std::ofstream(folder / "empty.so");
    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"missing", folder / "missing.so"},
        {"not a shared object", folder / "garbage.so"},
        {"empty file", folder / "empty.so"},
        {"a folder", folder.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = LoadableLibrary::open(c.path);
        ASSERT_FALSE(result.has_value());
        const std::string& reason = result.error();
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
}

TEST(LoadableLibrary, OpenLoadedFindsOnlyWhatIsLoadedAndTheLastCloseUnloads) {
    EXPECT_FALSE(isLoaded(kFixture));
    {
        auto library = opened(LoadableLibrary::open(kFixture));
        ASSERT_TRUE(library);
        auto again = opened(LoadableLibrary::openLoaded(kFixture));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->symbol(kTwice), library->symbol(kTwice));
    }
    EXPECT_FALSE(isLoaded(kFixture));
}

TEST(LoadableLibrary, MovesHandTheLibraryOnAndKeepLoadedLeavesItLoaded) {
    auto library = opened(LoadableLibrary::open(kFixture));
    ASSERT_TRUE(library);
    LoadableLibrary moved = std::move(*library);
    EXPECT_EQ(library->symbol(kTwice), nullptr);
    EXPECT_NE(moved.symbol(kTwice), nullptr);
    library.reset();
    EXPECT_TRUE(isLoaded(kFixture));

    auto other = opened(LoadableLibrary::open(kFixture));
    ASSERT_TRUE(other);
    moved = std::move(*other);  // drops the reference moved held, keeps other's
    EXPECT_NE(moved.symbol(kTwice), nullptr);

    moved.keepLoaded();
    EXPECT_EQ(moved.symbol(kTwice), nullptr);
    other.reset();
    EXPECT_TRUE(isLoaded(kFixture));
}

// What a plug-in update needs: the file at a path loaded again as it is now, not the image the
// loader already has of that path (it would hand that one out again, also for a file replaced
// at the same path).
TEST(LoadableLibrary, ACopyIsANewImageEachTimeAndLeavesTheOriginalAlone) {
    auto original = opened(LoadableLibrary::open(kFixture));
    ASSERT_TRUE(original);
    auto first = opened(LoadableLibrary::openCopy(kFixture));
    auto second = opened(LoadableLibrary::openCopy(kFixture));
    ASSERT_TRUE(first && second);
    auto* twice = first->function<int(int)>(kTwice);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(4), 8);
    EXPECT_NE(first->symbol(kTwice), original->symbol(kTwice));
    EXPECT_NE(second->symbol(kTwice), first->symbol(kTwice));
    first.reset();
    auto third = opened(LoadableLibrary::openCopy(kFixture));
    ASSERT_TRUE(third);
    EXPECT_NE(third->symbol(kTwice), second->symbol(kTwice));
    EXPECT_NE(third->symbol(kTwice), original->symbol(kTwice));
    EXPECT_EQ(original->function<int(int)>(kTwice)(5), 10);

    const testing::TemporaryFolder folder("lumivar-loadable");
    std::ofstream(folder / "garbage.so") << "this is not a shared object";
    for (const fs::path& path : {folder / "missing.so", folder / "garbage.so", folder.path()}) {
        SCOPED_TRACE(path.string());
        const auto result = LoadableLibrary::openCopy(path);
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().empty());
        EXPECT_EQ(result.error().find('\n'), std::string::npos) << result.error();
    }
}

}  // namespace
}  // namespace lumivar
