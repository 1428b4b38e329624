#include "shared/link/devices/phone_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumivar {
namespace {

// What the controller reads of a phone, as its channel is told: every message type a phone sends,
// video bounded per phone, and of each other type the newest, as JSON text within the bound.
TEST(PhoneMessages, TheChannelDeliversThePhonesMessagesAndNothingElse) {
    struct Case {
        const char* name;
        uint32_t type;
        bool video;
        bool newestOnly;
    };
    const std::vector<Case> cases = {
        {"settings", 101, false, true},
        {"video", 102, true, false},
        {"state", 103, false, true},
        {"applications", 104, false, true},
        {"client application", 105, false, true},
        {"below the types", 100, false, false},
        {"above the types", 106, false, false},
        {"none at all", 0, false, false},
    };
    const DeliveredTypes types = phoneMessageTypes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(types.isVideo(c.type), c.video);
        EXPECT_EQ(types.isNewestOnly(c.type), c.newestOnly);
    }
    EXPECT_EQ(types.maxMessageBytes, maxJSONTextBytes);
}

}  // namespace
}  // namespace lumivar
