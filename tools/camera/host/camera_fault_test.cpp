// lumivar-camera with the built plug-in against phones that never give a picture: one that sends
// only JSON that cannot be read, one whose camera is on but whose video is not H.264, one that
// connects and says nothing. Each time the recording runs its time, stops cleanly, reports no
// frames and no file, says that no video came and fails; nothing crashes or hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "shared/records/settings.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 120s;

struct Message {
    MessageType type;
    std::string payload;
};

std::string settingsWithCameraOn() {
    Settings settings;
    settings.name = "Broken Phone";
    settings.isCameraEnabled = true;
    return encodeJSON(settings);
}

// Bytes of a literal that holds zeros.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string summaryValue(const std::string& output, const std::string& key) {
    const std::regex line("(^|\n)" + key + ":\\s+([^\n]*)");
    std::smatch match;
    return std::regex_search(output, match, line) ? match[2].str() : "";
}

TEST(CameraFaults, PhonesThatNeverGiveAPictureEndInACleanStopWithNoFramesThatFails) {
    const struct Case {
        const char* name;
        std::vector<Message> messages;  // sent over and over while the camera runs
    } cases[] = {
        {"only JSON that cannot be read",
         {{MessageType::settings, "{\"name\": \"half"},
          {MessageType::state, "[true, false]"},
          {MessageType::activeApps, "{\"name\": 1}"},
          {MessageType::clientApp, "\xff\xfe\x00 not text"},
          {MessageType::settings, "{\"isActive\": true}"},
          {MessageType::state, "{\"isActive\": \"yes\", \"isTransmittingVideo\": 0}"}}},
        {"the camera on, then video that is not H.264",
         {{MessageType::settings, settingsWithCameraOn()},
          {MessageType::video, bytes("\0\0\0\1\x65 a slice with no parameter sets")},
          {MessageType::video, std::string(3000, '\xAB')},
          {MessageType::video, bytes("\0\0\0\1\x67\0\0\0\1\x68\0\0\0\1\x65")}}},
        {"connected and silent", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TemporaryFolder folder("lumivar-camera-faults");
        testing::FakePhone phone;

        std::atomic<bool> running{true};
        std::atomic<bool> connected{false};
        std::thread talker([&] {
            if (!phone.accept(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience))) {
                return;
            }
            connected = true;
            while (running) {
                for (const Message& m : c.messages) {
                    phone.sendFrame(rawValue(m.type), m.payload);
                }
                std::this_thread::sleep_for(5ms);
            }
        });

        const fs::path file = folder / "nothing.mp4";
        testing::ChildProcess camera(
            LUMIVAR_CAMERA_BINARY,
            {"--plugins", LUMIVAR_BUILT_PLUGIN_DIR, "--record", file.string(), "--duration", "2",
             "--quiet"},
            {"LUMIVAR_PEERS=" + phone.endpoint(),
             "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder / "no-daemon.sock").string(),
             "LUMIVAR_PLUGIN_PATH="},
            true);
        const std::string output = camera.readAll(kPatience);
        const auto status = camera.wait(kPatience);
        running = false;
        talker.join();

        EXPECT_TRUE(connected.load());
        EXPECT_EQ(status, std::optional<int>(1)) << output;
        EXPECT_EQ(summaryValue(output, "frames"), "0") << output;
        EXPECT_EQ(summaryValue(output, "file"), "none") << output;
        EXPECT_NE(output.find("lumivar-camera: no phone sent video within 2 s\n"),
                  std::string::npos)
            << output;
        EXPECT_FALSE(fs::exists(file));
    }
}

}  // namespace
}  // namespace lumivar
