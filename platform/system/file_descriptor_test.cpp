/*
 * Runs the descriptor owner and both writers against real files and pipes, as their promises rest
 * on how the system answers. Files are read back by path after the write. Where a pipe has to take
 * more than it holds, a second thread drains it, because a single thread would block in the write
 * with nobody left to read.
 */
#include "platform/system/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/pipe.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only a view, so text must outlive it. A temporary made from a literal lasts to the end of the
// full expression, which covers the call it is passed to.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A failure is recorded without ending the test, and the caller gets an empty descriptor, so it
// has to check get() before going on.
FileDescriptor created(const fs::path& path) {
    auto result = FileDescriptor::createFile(path);
    if (const auto* error = std::get_if<std::error_code>(&result)) {
        ADD_FAILURE() << path << ": " << error->message();
        return FileDescriptor();
    }
    // The result is moved from because a FileDescriptor cannot be copied.
    return std::get<FileDescriptor>(std::move(result));
}

TEST(FileDescriptor, ACreatedFileIsNewOrEmptiedAndKeptFromChildProcesses) {
    const testing::TemporaryFolder folder("lumivar-fd");
    // Longer than the "fresh" written later (21 bytes against 5), so a file that was not emptied
    // would show its old tail.
    std::ofstream(folder / "old") << "what was there before";
    // The mask decides the mode of a new file: 0644 less 022 stays 0644, as checked at the end,
    // while a run under 077 would give 0600.
    const mode_t previousMask = umask(022);
    const fs::path names[] = {"new", "old"};
    for (const fs::path& name : names) {
        SCOPED_TRACE(name);
        const FileDescriptor file = created(folder / name);
        ASSERT_GE(file.get(), 0);
        EXPECT_EQ(writeAll(file.get(), bytesOf("fresh")), std::error_code());
        EXPECT_EQ(contents(folder / name), "fresh");
        EXPECT_NE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    umask(previousMask);
    EXPECT_EQ(fs::status(folder / "new").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(FileDescriptor, WhatCannotBeCreatedGivesTheSystemsReason) {
    const testing::TemporaryFolder folder("lumivar-fd");
    std::ofstream(folder / "plain") << "x";
    const struct {
        const char* name;
        fs::path path;
        std::errc expected;
    } cases[] = {
        {"missing folder", folder / "missing" / "a", std::errc::no_such_file_or_directory},
        {"inside a file", folder / "plain" / "a", std::errc::not_a_directory},
        {"a folder", folder.path(), std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = FileDescriptor::createFile(c.path);
        const auto* error = std::get_if<std::error_code>(&result);
        ASSERT_NE(error, nullptr);
        // The system category maps errno values to the portable conditions, which lets the code be
        // compared with a std::errc.
        EXPECT_EQ(*error, c.expected) << error->message();
    }
}

TEST(FileDescriptor, TheObjectClosesWhatItHoldsOnceAndMovesHandItOn) {
    testing::Pipe pipe;
    // A duplicate gives the objects a number of their own to close, apart from the one the pipe
    // holds.
    const int fd = dup(pipe.writeEnd());
    ASSERT_GE(fd, 0);
    {
        FileDescriptor first(fd);
        FileDescriptor second = std::move(first);
        // Reading a moved-from object is deliberate here: the move promises to leave -1.
        EXPECT_EQ(first.get(), -1);
        EXPECT_EQ(second.get(), fd);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_EQ(third.get(), fd);
        // F_GETFD succeeds only on an open number, so neither move has closed it on the way.
        EXPECT_GE(fcntl(fd, F_GETFD), 0);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the last holder
}

TEST(WriteAll, EveryByteArrivesThroughAPipeSmallerThanTheBuffer) {
    testing::Pipe pipe;
    // 1 MiB, where a Linux pipe holds 64 KiB by default, so the writer has to wait for the reader
    // along the way.
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) {
        // Varying bytes let a lost or misplaced piece show: the pattern runs 0, 7, 14 and, 7 being
        // odd, passes through all 256 values before it repeats.
        sent[i] = static_cast<char>(i * 7);
    }
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(pipe.readEnd(), chunk, sizeof chunk)) > 0;) {
            received.append(chunk, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(writeAll(pipe.writeEnd(), bytesOf(sent)), std::error_code());
    // The reader sees the end of the data only when no write end is open; with one left open, join
    // would not return.
    pipe.closeWriteEnd();
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST(WriteAll, FailuresGiveTheirReasonAndAPipeWithoutReaderRaisesNoSignal) {
    testing::Pipe pipe;
    pipe.closeReadEnd();
    EXPECT_EQ(writeAll(pipe.writeEnd(), bytesOf("x")), std::errc::broken_pipe);
    EXPECT_EQ(writeAll(-1, bytesOf("x")), std::errc::bad_file_descriptor);
    EXPECT_EQ(writeAll(-1, {}), std::error_code());  // nothing to write is no failure
}

// A reader that stops reading (a paused player) must not hold the writer beyond its wait.
TEST(WriteWithin, APipeNobodyReadsTakesWhatFitsAndTheWriterGoesOnAfterTheWait) {
    testing::Pipe pipe;
    const std::string sent(1 << 20, 'x');  // far more than a pipe holds
    // Taken before the call, so it is no later than the start of the writer's own deadline and a
    // full wait measures at least 200 ms.
    const auto begin = std::chrono::steady_clock::now();
    const WriteOutcome outcome =
        writeWithin(pipe.writeEnd(), bytesOf(sent), std::chrono::milliseconds(200));
    const auto waited = std::chrono::steady_clock::now() - begin;
    // Running out of time is not an error; the shortfall shows only in the count written.
    EXPECT_EQ(outcome.error, std::error_code());
    EXPECT_GT(outcome.written, 0u);
    EXPECT_LT(outcome.written, sent.size());
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(30));  // bounded, on any machine

    // Once the reader reads again, the rest goes through.
    std::string received(outcome.written, '\0');
    std::thread reader([&] {
        size_t got = 0;
        char chunk[4096];
        for (ssize_t n; (n = read(pipe.readEnd(), chunk, sizeof chunk)) > 0;) {
            got += static_cast<size_t>(n);
        }
        // The count covers what the first call left in the pipe as well as the rest, so it should
        // reach the full 1048576 bytes.
        received.resize(got);
    });
    const std::span<const uint8_t> rest = bytesOf(sent).subspan(outcome.written);
    // The 60 seconds are a limit, not a wait: the call returns as soon as the last byte is taken.
    const WriteOutcome second = writeWithin(pipe.writeEnd(), rest, std::chrono::seconds(60));
    EXPECT_EQ(second.written, rest.size());
    EXPECT_EQ(second.error, std::error_code());
    pipe.closeWriteEnd();
    reader.join();
    EXPECT_EQ(received.size(), sent.size());
}

TEST(WriteWithin, FailuresGiveTheirReasonAndAPipeWithoutReaderRaisesNoSignal) {
    testing::Pipe pipe;
    pipe.closeReadEnd();
    const std::chrono::milliseconds wait(1000);
    EXPECT_EQ(writeWithin(pipe.writeEnd(), bytesOf("x"), wait).error, std::errc::broken_pipe);
    // poll ignores a negative descriptor and would just sit out the wait, so the error has to come
    // from the check made before polling.
    EXPECT_EQ(writeWithin(-1, bytesOf("x"), wait).error, std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace lumivar
