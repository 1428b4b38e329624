// The whole road as a user runs it: the phone simulator on loopback, the built plug-in bundle
// loaded by lumivar-camera (its link, controller, decoder and stream), and the host's reader
// and writers; the results decoded with libavcodec.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/testing/child_process.h"
#include "tools/camera/testing/media_probe.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 120s;

class CameraEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("lumivar-e2e-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Starts the simulator and gives its endpoint.
    std::string startPhone() {
        phone_ = std::make_unique<ChildProcess>(
            LUMIVAR_PHONE_BINARY,
            std::vector<std::string>{"--port", "0", "--max-resolution", "640x480"});
        const auto line = phone_->readLine(kPatience);
        const std::string prefix = "listening ";
        if (!line || !line->starts_with(prefix)) {
            ADD_FAILURE() << "the simulator did not say where it listens: " << line.value_or("");
            return "";
        }
        return line->substr(prefix.size());
    }

    // The environment of a client application: phones from peers, no usbmuxd daemon.
    std::vector<std::string> environment(const std::string& peers) const {
        return {"LUMIVAR_PEERS=" + peers,
                "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder_ / "no-daemon.sock").string(),
                "LUMIVAR_PLUGIN_PATH="};
    }

    std::vector<std::string> cameraArgs(std::vector<std::string> more) const {
        std::vector<std::string> args = {"--plugins", LUMIVAR_BUILT_PLUGIN_DIR};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path folder_;
    std::unique_ptr<ChildProcess> phone_;
};

std::optional<uint64_t> framesOnStatusLine(const std::string& line) {
    static const std::regex frames(R"(frames (\d+))");
    std::smatch match;
    if (!std::regex_search(line, match, frames)) {
        return std::nullopt;
    }
    return std::stoull(match[1]);
}

std::string summaryValue(const std::string& output, const std::string& key) {
    const std::regex line("(^|\n)" + key + ":\\s+([^\n]*)");
    std::smatch match;
    return std::regex_search(output, match, line) ? match[2].str() : "";
}

TEST_F(CameraEndToEnd, RecordingFromTheSimulatorDecodesAtTheReportedSizeAndStopsOnCtrlC) {
    const std::string endpoint = startPhone();
    ASSERT_FALSE(endpoint.empty());
    const fs::path file = folder_ / "recording.mp4";
    ChildProcess camera(LUMIVAR_CAMERA_BINARY, cameraArgs({"--record", file.string()}),
                        environment(endpoint));
    ASSERT_TRUE(camera.started());

    // Status lines come once a second when the output is no terminal; wait for 90 frames.
    std::string output;
    uint64_t frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (frames < 90 && std::chrono::steady_clock::now() < deadline) {
        const auto line = camera.readLine(kPatience);
        if (!line) {
            break;
        }
        output += *line + "\n";
        frames = framesOnStatusLine(*line).value_or(frames);
    }
    ASSERT_GE(frames, 90u) << output;
    camera.signal(SIGINT);
    output += camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << output;

    EXPECT_EQ(summaryValue(output, "file"), file.string()) << output;
    EXPECT_EQ(summaryValue(output, "drops"), "0") << output;
    const auto video = testing::probeVideo(file);
    ASSERT_TRUE(video) << output;
    EXPECT_EQ(video->codec, "h264");
    EXPECT_GE(video->decodedFrames, 60) << output;
    EXPECT_EQ(std::to_string(video->width) + "x" + std::to_string(video->height),
              summaryValue(output, "picture size"))
        << output;
    EXPECT_LE(video->width, 640);
    EXPECT_LE(video->height, 480);
}

TEST_F(CameraEndToEnd, RawStreamOnStandardOutputStaysCleanAndDecodes) {
    const std::string endpoint = startPhone();
    ASSERT_FALSE(endpoint.empty());
    ChildProcess camera(LUMIVAR_CAMERA_BINARY,
                        cameraArgs({"--annexb", "-", "--duration", "4", "--quiet"}),
                        environment(endpoint));
    const std::string bytes = camera.readBytes(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0));

    // The plug-in's own printed lines must not have landed in the stream.
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes.substr(0, 5), std::string("\0\0\0\1\x67", 5));
    const fs::path file = folder_ / "stream.h264";
    std::ofstream(file, std::ios::binary) << bytes;
    const auto video = testing::probeVideo(file, "h264");
    ASSERT_TRUE(video);
    EXPECT_GT(video->decodedFrames, 0);
}

TEST_F(CameraEndToEnd, WithoutAPhoneTheRecordingStopsCleanlyWithNoFramesAndNoFile) {
    const fs::path file = folder_ / "nothing.mp4";
    ChildProcess camera(LUMIVAR_CAMERA_BINARY,
                        cameraArgs({"--record", file.string(), "--duration", "2", "--quiet"}),
                        environment(""));
    const std::string output = camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << output;
    EXPECT_EQ(summaryValue(output, "frames"), "0") << output;
    EXPECT_EQ(summaryValue(output, "file"), "none") << output;
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CameraEndToEnd, ListingShowsThePublishedCameraWithItsFormatsAndRates) {
    ChildProcess camera(LUMIVAR_CAMERA_BINARY, cameraArgs({"--list"}), environment(""));
    const std::string output = camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << output;
    EXPECT_EQ(summaryValue(output, "  name"), "\"Lumivar\"") << output;
    EXPECT_EQ(summaryValue(output, "  manufacturer"), "\"Quellbrook\"") << output;
    EXPECT_EQ(summaryValue(output, "  UID"), "\"Lumivar\"") << output;
    EXPECT_NE(output.find("'420v' 960x720 (current)"), std::string::npos) << output;
    EXPECT_NE(output.find("'420v' 1920x1080"), std::string::npos) << output;
    EXPECT_NE(output.find("frame rates: 24 30 50 60 120 (current 30)"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace lumivar
