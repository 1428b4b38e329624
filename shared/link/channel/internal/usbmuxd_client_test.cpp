#include "shared/link/channel/internal/usbmuxd_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/testing/scoped_environment.h"

namespace lumivar {
namespace {

// With no daemon at all, libusbmuxd's thread looks for the default socket file about once a
// second. Leaving at any point of that round must return: a process that quits (the camera host,
// a client application with the plug-in) once hung here now and then, in libusbmuxd's join of
// its thread. The waits walk through the round; a hang is this test never ending.
TEST(UsbmuxdClient, LeavingWithNoDaemonReturnsWhereverLibusbmuxdsThreadIs) {
    if (std::filesystem::exists("/var/run/usbmuxd")) {
        GTEST_SKIP() << "a usbmuxd daemon runs on this machine";
    }
    const testing::ScopedEnvironment environment({{"USBMUXD_SOCKET_ADDRESS", std::nullopt}});
    for (int wait = 0; wait <= 1100; wait += 100) {
        SCOPED_TRACE(wait);
        UsbmuxdClient client;
        ASSERT_TRUE(client.subscribe([](bool, const UsbmuxdDevice&) {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        client.unsubscribe();
    }
}

}  // namespace
}  // namespace lumivar
