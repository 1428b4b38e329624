/*
 * Runs HandshakeTracker through a table of step sequences and checks it after each step. Small
 * builder functions make the steps, each carrying the result it should give, and the single test
 * plays every case on a fresh tracker, so no key carries over from one case to the next. In each
 * case exactly one step completes the handshake, and from then on complete() must stay true
 * whatever follows.
 */
#include "shared/link/channel/internal/handshake_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivar {
namespace {

// One step on a tracker, and whether it should complete the handshake.
struct Step {
    enum class Op { expect, startWaiting, ended, expire };
    Op op;
    AttemptKey key;
    // For an expect step this is false, since HandshakeTracker::expect() returns nothing and so
    // cannot report completion.
    bool completes;
};

Step expect(AttemptKey key) {
    return {Step::Op::expect, std::move(key), false};
}
Step startWaiting(bool completes) {
    return {Step::Op::startWaiting, {}, completes};
}
Step ended(AttemptKey key, bool completes) {
    return {Step::Op::ended, std::move(key), completes};
}
Step expire(bool completes) {
    return {Step::Op::expire, {}, completes};
}

// Keys are compared by kind and then by id, so these texts serve only as distinct ids; no step
// opens a connection.
const AttemptKey kNet = AttemptKey::networkPeer("192.168.1.20:47630");
const AttemptKey kOtherNet = AttemptKey::networkPeer("phone.local:47630");
const AttemptKey kListing = AttemptKey::usbListing();
const AttemptKey kUsb = AttemptKey::usbPhone("00008110-000A5E1A7E0C0001");

TEST(HandshakeTracker, CompletesOnceWhenEveryExpectedFirstAttemptHasEnded) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the case of a phone the listing found, startWaiting gives false because kListing is
    // pending, and kUsb is expected before kListing ends. That order keeps the handshake open: the
    // end of kListing gives false, and only the end of kUsb gives true.
    const Case cases[] = {
        {"nothing to wait for completes when waiting starts", {startWaiting(true)}},
        {"one endpoint", {expect(kNet), startWaiting(false), ended(kNet, true)}},
        {"two endpoints: the last to end completes",
         {expect(kNet), expect(kOtherNet), startWaiting(false), ended(kOtherNet, false),
          ended(kNet, true)}},
        {"an attempt that ended before waiting started is not waited for",
         {expect(kNet), ended(kNet, false), startWaiting(true)}},
        {"a phone the listing found is waited for after the listing ended",
         {expect(kListing), startWaiting(false), expect(kUsb), ended(kListing, false),
          ended(kUsb, true)}},
        {"a listed phone whose attempt already ended is not waited for",
         {expect(kListing), startWaiting(false), ended(kUsb, false), expect(kUsb),
          ended(kListing, true)}},
        {"only the first end of an attempt counts",
         {expect(kNet), expect(kOtherNet), startWaiting(false), ended(kNet, false),
          ended(kNet, false), ended(kOtherNet, true)}},
        {"an unknown end waits for nothing",
         {expect(kNet), startWaiting(false), ended(kUsb, false), ended(kNet, true)}},
        {"the limit cuts the wait short", {expect(kNet), startWaiting(false), expire(true)}},
        {"the limit after completion does nothing",
         {expect(kNet), startWaiting(false), ended(kNet, true), expire(false)}},
        {"ends after the limit do nothing",
         {expect(kNet), startWaiting(false), expire(true), ended(kNet, false)}},
        {"expects after completion do nothing",
         {startWaiting(true), expect(kUsb), ended(kUsb, false), expire(false)}},
        {"kinds are told apart: a network id equal to a UDID",
         {expect(AttemptKey::networkPeer("X")), expect(AttemptKey::usbPhone("X")),
          startWaiting(false), ended(AttemptKey::usbPhone("X"), false),
          ended(AttemptKey::networkPeer("X"), true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeTracker tracker;
        // Latches at the first step that returns true, so the check of complete() covers the steps
        // before completion as well as those after it.
        bool completed = false;
        for (size_t n = 0; n < c.steps.size(); ++n) {
            SCOPED_TRACE("step " + std::to_string(n));
            const Step& step = c.steps[n];
            // Stays false for an expect step, which matches the false that its builder stores.
            bool result = false;
            switch (step.op) {
                case Step::Op::expect:
                    tracker.expect(step.key);
                    break;
                case Step::Op::startWaiting:
                    result = tracker.startWaiting();
                    break;
                case Step::Op::ended:
                    result = tracker.attemptEnded(step.key);
                    break;
                case Step::Op::expire:
                    result = tracker.expire();
                    break;
            }
            // The return value marks the moment of completion, while complete() reports the
            // lasting state. A second true after completion would fail here even though complete()
            // would still be right.
            EXPECT_EQ(result, step.completes);
            completed = completed || result;
            EXPECT_EQ(tracker.complete(), completed);
        }
    }
}

}  // namespace
}  // namespace lumivar
