// PhoneLink::shared(), the process's link, as the plug-in uses it.
#include "shared/link/devices/phone_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/testing/scoped_environment.h"
#include "shared/link/channel/testing/fake_phone.h"

namespace lumivar {
namespace {

using testing::FakePhone;
using testing::ScopedEnvironment;

// The plug-in lives inside other people's applications: when they quit while a phone is sending,
// the process must end cleanly, with the channel's threads still around.
TEST(SharedLinkDeathTest, ProcessExitsCleanlyWhileAPhoneIsSending) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakePhone phone;
            ScopedEnvironment environment;
            environment.set("LUMIVAR_PEERS", phone.endpoint());
            environment.set("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/lumivar-test-usbmuxd");
            const auto link = PhoneLink::shared();
            if (!phone.accept()) {
                std::exit(3);
            }
            const std::string payload(4096, 'f');
            for (int i = 0; i < 200; ++i) {
                phone.sendFrame(102, payload);
            }
            // The controller greets the phone it has connected to, with the application it serves.
            if (!phone.readFrame()) {
                std::exit(4);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivar
