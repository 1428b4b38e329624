#include "platform/testing/devtools_pipe.h"

#include <gtest/gtest.h>

#include "platform/testing/child_process.h"

namespace lumivar::testing {
namespace {

using namespace std::chrono_literals;

// Generous: nothing here waits this long unless the pipe is broken.
constexpr auto kPatience = 20s;

// A child that plays the browser with a shell script, the pipe's end as its 3 and 4.
ChildProcess browserPlayedBy(DevToolsPipe& pipe, const std::string& script) {
    ChildProcess child("sh", {"-c", script}, {}, false, {pipe.browserEnd(), pipe.browserEnd()});
    pipe.closeBrowserEnd();
    return child;
}

TEST(DevToolsPipe, MessagesGoBothWaysEachEndedByANulWhateverTheChunks) {
    DevToolsPipe pipe;
    // Reads commands on 3 and answers on 4, as the browser does; cat hands them back unchanged.
    ChildProcess echo = browserPlayedBy(pipe, "cat <&3 >&4");
    ASSERT_TRUE(echo.started());
    ASSERT_TRUE(pipe.send(R"({"id":1,"method":"Browser.getVersion"})", kPatience));
    ASSERT_TRUE(pipe.send(std::string(200000, 'x'), kPatience));
    EXPECT_EQ(pipe.receive(kPatience), R"({"id":1,"method":"Browser.getVersion"})");
    EXPECT_EQ(pipe.receive(kPatience), std::string(200000, 'x'));
    EXPECT_EQ(pipe.receive(200ms), std::nullopt) << "nothing more came";
}

TEST(DevToolsPipe, ABrowserGoneEndsReceivingAndFailsSendingWithoutASignal) {
    DevToolsPipe pipe;
    ChildProcess told = browserPlayedBy(pipe, "printf 'one\\000two\\000unended' >&4");
    ASSERT_TRUE(told.started());
    EXPECT_EQ(told.wait(kPatience), std::optional<int>(0));
    EXPECT_EQ(pipe.receive(kPatience), "one");
    EXPECT_EQ(pipe.receive(kPatience), "two");
    EXPECT_EQ(pipe.receive(kPatience), std::nullopt) << "a message without its NUL is none";
    EXPECT_FALSE(pipe.send("{}", kPatience));
}

}  // namespace
}  // namespace lumivar::testing
