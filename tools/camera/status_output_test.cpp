/*
 * Checks where status lines end up by writing them to temporary files and reading those back:
 * routed to the report, silenced by quiet, and flushed line by line.
 */
#include "tools/camera/status_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace lumivar {
namespace {

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

std::string contents(FILE* file) {
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    return text;
}

TEST(StatusOutput, TheProcesssStatusLinesGoToTheReportOrNowhere) {
    const struct Case {
        const char* name;
        bool quiet;
        std::string written;
    } cases[] = {
        {"to the status output", false, "handshake completed\nStart\n"},
        {"quiet", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<FILE, FileClose> report(std::tmpfile());
        ASSERT_TRUE(report);
        routeStatusLines(c.quiet, report.get());
        printStatusLine("handshake completed");
        printStatusLine("Start");
        // The route outlives this loop's report, so it is cleared before the file is closed at the
        // end of the round.
        setStatusLineRoute({});
        EXPECT_EQ(contents(report.get()), c.written);
    }
}

TEST(StatusOutput, EachLineIsFlushedAsItComes) {
    const std::unique_ptr<FILE, FileClose> report(std::tmpfile());
    ASSERT_TRUE(report);
    std::setvbuf(report.get(), nullptr, _IOFBF, 1 << 16);  // as a pipe's stdout is
    const StatusLineRoute route = statusLinesTo(report.get());
    route("Connected a:1: true");
    std::string onDisk(64, '\0');
    // pread reads from the descriptor, past stdio's buffer, so it sees only what was flushed.
    // Without a flush the 20 bytes of this line would stay in the 65536-byte buffer.
    const auto read = ::pread(::fileno(report.get()), onDisk.data(), onDisk.size(), 0);
    onDisk.resize(read < 0 ? 0 : static_cast<size_t>(read));
    EXPECT_EQ(onDisk, "Connected a:1: true\n");
}

}  // namespace
}  // namespace lumivar
