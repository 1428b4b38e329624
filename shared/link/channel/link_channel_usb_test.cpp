// The channel's USB side against a stand-in for usbmuxd (FakeUsbmuxd), for what the simulator's
// daemon cannot show: the handshake held by a connect in progress, one phone attached twice.
#include "shared/link/channel/link_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shared/link/channel/testing/channel_harness.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/link/channel/testing/fake_usbmuxd.h"
#include "shared/link/channel/testing/link_log_recorder.h"

namespace lumivar {
namespace {

using testing::FakePhone;
using testing::FakeUsbmuxd;
using testing::LinkLogRecorder;
using Harness = testing::ChannelHarness;

constexpr auto kGenerous = testing::RecordingDelegate::kGenerous;

LinkChannelConfig usbConfig(std::shared_ptr<FakeUsbmuxd> usbmuxd) {
    LinkChannelConfig config;
    config.useUsbmuxd = true;
    config.usbmuxd = std::move(usbmuxd);
    // Far beyond every wait here: a handshake that comes came from the first attempts.
    config.handshakeLimit = 10 * kGenerous;
    return config;
}

bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
}

// A phone attached at start holds the handshake while it is being connected to; once that ends,
// either way, the handshake follows at once.
TEST(LinkChannelUsb, HandshakeWaitsForThePhonesAttachedAtStart) {
    struct Case {
        const char* name;
        bool accepts;
        const char* before;  // what comes before the handshake
    };
    const Case cases[] = {
        {"a phone that accepts", true, "up PHONE-A"},
        {"a phone that refuses the port", false, "log phone PHONE-A refused port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePhone phone;
        auto usbmuxd = std::make_shared<FakeUsbmuxd>();
        usbmuxd->attachAtStart(1, "PHONE-A");
        if (c.accepts) {
            usbmuxd->route("PHONE-A", phone.port());
        }
        usbmuxd->holdConnects();
        Harness h(usbConfig(usbmuxd));
        LinkLogRecorder log(h.delegate.get());
        h.connect();
        // The listing was handed to the I/O thread before the connect began; once that thread
        // has caught up, the listing has been taken in and only the connect is waited for.
        ASSERT_TRUE(usbmuxd->waitForConnects("PHONE-A", 1));
        ASSERT_TRUE(h.settle());
        EXPECT_FALSE(hasLineStartingWith(h.delegate->lines(), "handshake"));

        usbmuxd->releaseConnects();
        if (c.accepts) {
            ASSERT_TRUE(phone.accept());
        }
        ASSERT_TRUE(h.delegate->waitFor("handshake"));
        const auto lines = h.delegate->lines();
        const auto handshake = std::find(lines.begin(), lines.end(), "handshake");
        EXPECT_TRUE(std::any_of(lines.begin(), handshake, [&](const std::string& line) {
            return line.starts_with(c.before);
        }));
    }
}

// A connect that does not end holds the handshake only until the limit, which completes it once.
TEST(LinkChannelUsb, HandshakeIsCutShortAtTheLimitOnce) {
    auto usbmuxd = std::make_shared<FakeUsbmuxd>();
    usbmuxd->attachAtStart(1, "PHONE-A");
    usbmuxd->holdConnects();
    auto config = usbConfig(usbmuxd);
    config.handshakeLimit = std::chrono::milliseconds(200);
    Harness h(std::move(config));
    h.connect();
    EXPECT_TRUE(h.delegate->waitFor("handshake at the limit"));
    // The connect ends (refused) after the limit: that completes nothing more.
    usbmuxd->releaseConnects();
    ASSERT_TRUE(usbmuxd->waitForConnects("PHONE-A", 2));
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.delegate->count("handshake at the limit"), 1u);
    EXPECT_EQ(h.delegate->count("handshake"), 0u);
}

// usbmuxd may report one phone twice under its UDID (two attachments, two handles): it is one
// phone with one connection, which carries on while either attachment remains.
TEST(LinkChannelUsb, PhoneAttachedTwiceUnderOneUdidIsOnePhone) {
    FakePhone phone;
    auto usbmuxd = std::make_shared<FakeUsbmuxd>();
    usbmuxd->route("TWICE", phone.port());
    Harness h(usbConfig(usbmuxd));
    h.connect();
    ASSERT_TRUE(h.delegate->waitFor("handshake"));

    usbmuxd->attach(1, "TWICE");
    usbmuxd->attach(2, "TWICE");
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(h.delegate->waitFor("up TWICE"));
    ASSERT_TRUE(h.settle());  // both attach events have been handled
    EXPECT_EQ(usbmuxd->connects("TWICE"), 1u);

    usbmuxd->detach(1, "TWICE");
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.delegate->count("down TWICE"), 0u);
    h.channel->sendPayload("still there", 103, "TWICE");
    const auto frame = phone.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::string(frame->payload.begin(), frame->payload.end()), "still there");
    phone.sendFrame(101, "and back");
    EXPECT_TRUE(h.delegate->waitFor("data TWICE 101 and back"));

    usbmuxd->detach(2, "TWICE");
    EXPECT_TRUE(h.delegate->waitFor("down TWICE"));
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.delegate->count("up TWICE"), 1u);
    EXPECT_EQ(usbmuxd->connects("TWICE"), 1u);
}

}  // namespace
}  // namespace lumivar
