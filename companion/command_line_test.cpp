/*
 * Runs argument lists through parseCommandLine and compares the results with a table, then checks
 * that the usage text mentions the long options.
 */
#include "companion/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumivar {
namespace {

TEST(CommandLine, OptionsChooseTheStartAndAnythingElseIsAnError) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        LaunchMode mode;
        bool help;
        std::optional<std::string> error;
    };
    // Options match only as whole arguments, so "--tray=yes" is unknown rather than a form of
    // "--tray", and "tray" without dashes is a stray word. The two known options combine, each
    // setting its own field.
    const Case cases[] = {
        {"nothing: window mode", {}, LaunchMode::window, false, std::nullopt},
        {"--tray: the tray only", {"--tray"}, LaunchMode::tray, false, std::nullopt},
        {"--help", {"--help"}, LaunchMode::window, true, std::nullopt},
        {"-h", {"-h"}, LaunchMode::window, true, std::nullopt},
        {"--tray --help", {"--tray", "--help"}, LaunchMode::tray, true, std::nullopt},
        {"an unknown option", {"--bogus"}, LaunchMode::window, false, "unknown option '--bogus'"},
        {"an unknown option after a known one",
         {"--tray", "-x"},
         LaunchMode::tray,
         false,
         "unknown option '-x'"},
        {"a word", {"tray"}, LaunchMode::window, false, "unexpected argument 'tray'"},
        {"an option with a value",
         {"--tray=yes"},
         LaunchMode::window,
         false,
         "unknown option '--tray=yes'"},
        {"an empty argument", {""}, LaunchMode::window, false, "unexpected argument ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parseCommandLine(c.args);
        // Compares optionals, so a row with nullopt also fails if any error is reported.
        EXPECT_EQ(line.error, c.error);
        // Mode and help are compared only for accepted arguments; in the rows with an error those
        // two columns are not checked.
        if (!c.error) {
            EXPECT_EQ(line.mode, c.mode);
            EXPECT_EQ(line.help, c.help);
        }
    }
}

TEST(CommandLine, TheUsageNamesEveryOption) {
    const std::string usage = usageText();
    EXPECT_NE(usage.find("--tray"), std::string::npos);
    EXPECT_NE(usage.find("--help"), std::string::npos);
}

}  // namespace
}  // namespace lumivar
