#include "platform/system/broken_pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/testing/pipe.h"

namespace lumivar {
namespace {

// Signal dispositions and masks: each case changes them in a child of its own, which says by its
// exit code whether the case held. Left at its default, SIGPIPE would end the child instead.
TEST(BrokenPipeSignal, AWriteWithoutReaderFailsInsteadOfEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*keep)();
    };
    const Case cases[] = {
        {"ignored by the process", ignoreBrokenPipeSignal},
        {"blocked on the writing thread", blockBrokenPipeSignalOnThisThread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                c.keep();
                testing::Pipe pipe;
                pipe.closeReadEnd();
                const char byte = 1;
                const bool failed = write(pipe.writeEnd(), &byte, 1) < 0 && errno == EPIPE;
                std::exit(failed ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace lumivar
