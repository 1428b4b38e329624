/*
 * Checks where status lines end up, first through the process-wide route and then through a route
 * called directly. Both tests write to real files, so that buffering behaves as it does in the
 * program.
 */
#include "tools/camera/host/status_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

std::string contents(FILE* file) {
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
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
        // Replaces the route before report closes at the end of the pass, as the installed one may
        // still hold its pointer.
        setStatusLineRoute({});
        EXPECT_EQ(contents(report.get()), c.written);
    }
}

TEST(StatusOutput, EachLineIsFlushedAsItComes) {
    const testing::TemporaryFolder folder("lumivar-status");
    const std::filesystem::path file = folder / "report";
    const std::unique_ptr<FILE, FileClose> report(std::fopen(file.c_str(), "w"));
    ASSERT_TRUE(report);
    // With a 64 KiB buffer a short line would stay in memory, so only the route's flush can bring
    // it to the file. report stays open during the read, since closing it would flush too.
    std::setvbuf(report.get(), nullptr, _IOFBF, 1 << 16);  // as a pipe's stdout is
    const StatusLineRoute route = statusLinesTo(report.get());
    route("Connected a:1: true");
    // Another reader sees only what has left the stream's buffer.
    std::ifstream in(file, std::ios::binary);
    const std::string onDisk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(onDisk, "Connected a:1: true\n");
}

}  // namespace
}  // namespace lumivar
