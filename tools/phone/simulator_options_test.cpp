/*
 * Checks two of the options by passing argument lists to parseOptions and reading back the config
 * or the error, and checks that the help text names them. Nothing is started, and "/tmp/sends" is
 * only a string to the parser.
 */
#include "tools/phone/simulator_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivar::phone {
namespace {

TEST(SimulatorOptions, AlwaysSendVideoIsAFlagThatIsOffUnlessGiven) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool alwaysSendVideo;
    };
    const Case cases[] = {
        {"no options", {}, false},
        {"the flag alone", {"--always-send-video"}, true},
        // It takes no value: the next word is the next option.
        {"the flag before another option", {"--always-send-video", "--port", "5000"}, true},
        {"another option alone", {"--port", "5000"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedOptions parsed = parseOptions(c.arguments);
        // Stops the test at a parse error, since the config would then be only partly filled.
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.config.alwaysSendVideo, c.alwaysSendVideo);
    }
    EXPECT_NE(usageText().find("--always-send-video"), std::string::npos);
}

TEST(SimulatorOptions, SendTimesTakeAFileAndAreOffUnlessGiven) {
    EXPECT_EQ(parseOptions({}).config.sendTimesFile, "");
    EXPECT_EQ(parseOptions({"--send-times", "/tmp/sends"}).config.sendTimesFile, "/tmp/sends");
    // The option is the last word, so no value follows; the exact wording is part of the check.
    EXPECT_EQ(parseOptions({"--send-times"}).error, "--send-times needs a value");
    EXPECT_NE(usageText().find("--send-times FILE"), std::string::npos);
}

}  // namespace
}  // namespace lumivar::phone
