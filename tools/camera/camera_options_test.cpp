/*
 * Runs argument lists through parseCameraOptions in two tables, one of lines that must parse and
 * one of lines that must be refused. An accepted line is compared field by field with a ready
 * CameraOptions; a refused one must give no value and an error text that contains the fragment in
 * its row. SCOPED_TRACE puts the row's name into a failure, since the rows of a table share the
 * same checks.
 */
#include "tools/camera/camera_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivar {
namespace {

TEST(CameraOptions, CommandLinesReadAsTheUserMeantThem) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        CameraOptions expected;
    };
    // Each expected value starts from the defaults and sets just what its line should change, so
    // the checks on the other fields catch an option that spills into one it has nothing to do
    // with.
    CameraOptions record;
    record.pluginDirectory = "build/plugin";
    record.recordFile = "out.mp4";
    record.durationSeconds = 2.5;
    record.quiet = true;
    CameraOptions pipe;
    pipe.annexB = "-";
    CameraOptions list;
    list.list = true;
    list.pluginDirectory = "dir";
    CameraOptions help;
    help.help = true;
    CameraOptions serve;
    serve.serve = true;
    serve.pluginDirectory = "dir";
    serve.durationSeconds = 5;
    serve.quiet = true;
    // The two record rows share one expected value: a value after a space and one after an equals
    // sign must parse alike.
    const Case cases[] = {
        {"nothing", {}, CameraOptions{}},
        {"record with a duration",
         {"--plugins", "build/plugin", "--record", "out.mp4", "--duration", "2.5", "--quiet"},
         record},
        {"values after equals signs",
         {"--plugins=build/plugin", "--record=out.mp4", "--duration=2.5", "--quiet"},
         record},
        {"pipe to standard output", {"--annexb", "-"}, pipe},
        {"list", {"--list", "--plugins", "dir"}, list},
        {"help", {"--help"}, help},
        {"serve", {"--serve", "--plugins", "dir", "--quiet", "--duration", "5"}, serve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseCameraOptions(c.args);
        // Fatal, because got refers into parsed and needs a value there; the rows after a failing
        // one are not run.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        const CameraOptions& got = *parsed;
        EXPECT_EQ(got.pluginDirectory, c.expected.pluginDirectory);
        EXPECT_EQ(got.list, c.expected.list);
        EXPECT_EQ(got.recordFile, c.expected.recordFile);
        EXPECT_EQ(got.annexB, c.expected.annexB);
        EXPECT_EQ(got.durationSeconds, c.expected.durationSeconds);
        EXPECT_EQ(got.quiet, c.expected.quiet);
        EXPECT_EQ(got.help, c.expected.help);
        EXPECT_EQ(got.serve, c.expected.serve);
    }
}

TEST(CameraOptions, BadCommandLinesAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
    };
    // Some rows are near misses: 10s begins with a good number, so the whole text has to count,
    // and inf is a form that floating-point parsers commonly accept. One row puts --serve last, so
    // the conflict must be found whatever the order.
    const Case cases[] = {
        {"unknown option", {"--recrod", "x.mp4"}, "unknown option \"--recrod\""},
        {"missing value", {"--record"}, "--record needs a value"},
        {"empty value", {"--plugins="}, "--plugins needs a value"},
        {"value on a flag", {"--list=yes"}, "--list takes no value"},
        {"duration not a number", {"--duration", "ten"}, "--duration needs a number"},
        {"duration with trailing text", {"--duration", "10s"}, "--duration needs a number"},
        {"duration zero", {"--duration", "0"}, "--duration needs a number"},
        {"duration negative", {"--duration", "-3"}, "--duration needs a number"},
        {"duration infinite", {"--duration", "inf"}, "--duration needs a number"},
        {"list while recording", {"--list", "--record", "a.mp4"}, "--list cannot be combined"},
        {"serve and list", {"--serve", "--list"}, "--serve cannot be combined"},
        {"serve and record", {"--serve", "--record", "a.mp4"}, "--serve cannot be combined"},
        {"serve and pipe", {"--annexb", "-", "--serve"}, "--serve cannot be combined"},
        {"value on serve", {"--serve=1"}, "--serve takes no value"},
        {"one file twice", {"--record", "a", "--annexb", "a"}, "name the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseCameraOptions(c.args);
        ASSERT_FALSE(parsed.has_value());
        const std::string& reason = parsed.error();
        EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
    }
}

}  // namespace
}  // namespace lumivar
