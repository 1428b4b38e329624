/*
 * Checks the delays RetryBackoff hands out by playing tables of steps on a fresh object per case.
 * Only a next step compares anything; protocol errors and resets show their effect in the delays
 * that follow. A second test pins the three constants on which those numbers rest.
 */
#include "shared/link/channel/internal/retry_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumivar {
namespace {

using std::chrono::milliseconds;

// One step on a backoff: a delay asked for (and the one expected), a protocol error or a healthy
// connection.
struct Step {
    enum class Op { next, protocolError, reset };
    Op op;
    // Read only for a next step, so the two constant steps below leave it at zero.
    milliseconds expected{0};
};

Step next(int expectedMs) {
    return {Step::Op::next, milliseconds(expectedMs)};
}
const Step kProtocolError{Step::Op::protocolError};
const Step kHealthy{Step::Op::reset};

TEST(RetryBackoff, DelaysGrowAsThePhoneKeepsFailingAndStartAgainOnlyAfterAHealthyConnection) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The expected delays follow from next() returning the stored delay and then storing its
    // double, limited by the cap. After 25600 the double, 51200, is cut to 30000. A protocol error
    // at the old cap shows one call late: the stored 1000 is still returned, and only then does
    // 2000 take its place.
    const std::vector<Case> cases = {
        {"the first delay is the first retry delay", {next(100)}},
        {"each delay doubles up to the cap",
         {next(100), next(200), next(400), next(800), next(1000), next(1000), next(1000)}},
        {"after a protocol error it goes on doubling to the higher cap",
         {next(100), kProtocolError, next(200), next(400), next(800), next(1600), next(3200),
          next(6400), next(12800), next(25600), next(30000), next(30000)}},
        {"a protocol error at the old cap lets it grow again",
         {next(100), next(200), next(400), next(800), next(1000), next(1000), kProtocolError,
          next(1000), next(2000), next(4000)}},
        {"a healthy connection starts it again from the first delay",
         {next(100), next(200), next(400), kHealthy, next(100), next(200)}},
        {"a healthy connection takes back the higher cap of a protocol error",
         {kProtocolError, next(100), next(200), next(400), next(800), next(1600), kHealthy,
          next(100), next(200), next(400), next(800), next(1000), next(1000)}},
        {"a protocol error before any attempt changes only the cap",
         {kProtocolError, next(100), next(200)}},
        {"healthy before any attempt changes nothing", {kHealthy, next(100), next(200)}},
        {"repeated protocol errors are one",
         {kProtocolError, kProtocolError, next(100), next(200), next(400)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetryBackoff backoff;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.op) {
                case Step::Op::next:
                    // next() changes the backoff, so it is called exactly once per step; the index
                    // tells apart steps that expect the same delay.
                    EXPECT_EQ(backoff.next(), step.expected) << "step " << i;
                    break;
                case Step::Op::protocolError:
                    backoff.protocolError();
                    break;
                case Step::Op::reset:
                    backoff.reset();
                    break;
            }
        }
    }
}

// The tables above spell their delays out in numbers, so a change to a constant has to be made
// here and there together.
TEST(RetryBackoff, TheBoundsAreTheDocumentedOnes) {
    EXPECT_EQ(kFirstRetryDelay, milliseconds(100));
    EXPECT_EQ(kMaxRetryDelay, milliseconds(1000));
    EXPECT_EQ(kMaxRetryDelayAfterProtocolError, milliseconds(30000));
}

}  // namespace
}  // namespace lumivar
