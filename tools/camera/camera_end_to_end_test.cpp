// The whole road as a user runs it: the phone simulator on loopback, the built plug-in bundle
// loaded by lumivar-camera (its link, controller, decoder and stream), and the host's reader
// and writers; the results decoded with libavcodec. Then what lumivar-camera says and how it
// exits when no video comes, and where the status lines of the plug-ins it loads go (the built
// plug-in's and the fake camera's).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/loopback_port.h"
#include "platform/testing/temporary_folder.h"
#include "tools/camera/testing/fake_camera.h"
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

    // The environment of a client application: phones from peers, no usbmuxd daemon, and the
    // plug-in's log lines on standard error whether or not this machine has a system log.
    std::vector<std::string> environment(const std::string& peers) const {
        return {"LUMIVAR_PEERS=" + peers,
                "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder_ / "no-daemon.sock").string(),
                "LUMIVAR_PLUGIN_PATH=",
                "LUMIVAR_SYSTEM_LOG_SOCKET=" + (folder_ / "no-system-log").string()};
    }

    std::vector<std::string> cameraArgs(
        std::vector<std::string> more,
        const std::string& plugins = LUMIVAR_BUILT_PLUGIN_DIR) const {
        std::vector<std::string> args = {"--plugins", plugins};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    struct Run {
        std::string output;
        std::optional<int> status;
    };
    // lumivar-camera from start to end, with its standard error in the output or not.
    Run runCamera(std::vector<std::string> args, const std::string& peers,
                  bool withStandardError) const {
        ChildProcess camera(LUMIVAR_CAMERA_BINARY, args, environment(peers), withStandardError);
        Run result;
        result.output = camera.readAll(kPatience);
        result.status = camera.wait(kPatience);
        return result;
    }

    const testing::TemporaryFolder temporary_{"lumivar-e2e"};
    const fs::path folder_ = temporary_.path();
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
    // Once video flowed, the picture size the phone sends was named.
    EXPECT_NE(output.find("video from the phone: " + summaryValue(output, "picture size")),
              std::string::npos)
        << output;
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

TEST_F(CameraEndToEnd, APlayerThatQuitsEndsTheRunWithItsSummaryLongBeforeTheDuration) {
    const std::string endpoint = startPhone();
    ASSERT_FALSE(endpoint.empty());
    // The player takes the first 20000 bytes and quits; the camera's exit status comes on
    // standard error, which the shell shares with it.
    std::string camera = std::string("'") + LUMIVAR_CAMERA_BINARY + "'";
    for (const std::string& arg : cameraArgs({"--annexb", "-", "--duration", "60", "--quiet"})) {
        camera += " '" + arg + "'";
    }
    ChildProcess pipeline(
        "sh", {"-c", "{ " + camera + "; echo \"camera exit $?\" >&2; } | head -c 20000 >/dev/null"},
        environment(endpoint), true);
    const std::string output = pipeline.readAll(kPatience);
    ASSERT_EQ(pipeline.wait(kPatience), std::optional<int>(0)) << output;

    EXPECT_NE(output.find("lumivar-camera: the player closed the pipe\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("camera exit 0\n"), std::string::npos) << output;
    const std::string duration = summaryValue(output, "duration");
    ASSERT_FALSE(duration.empty()) << output;
    EXPECT_LT(std::stod(duration), 30.0) << output;  // it stopped with the player, not at 60 s
}

TEST_F(CameraEndToEnd, ARawStreamFileIsNamedInTheSummaryAndDecodes) {
    const std::string endpoint = startPhone();
    ASSERT_FALSE(endpoint.empty());
    const fs::path file = folder_ / "stream.h264";
    const Run r = runCamera(cameraArgs({"--annexb", file.string(), "--duration", "2", "--quiet"}),
                            endpoint, true);
    ASSERT_EQ(r.status, std::optional<int>(0)) << r.output;
    EXPECT_EQ(summaryValue(r.output, "file"), file.string()) << r.output;
    EXPECT_EQ(summaryValue(r.output, "unread frames"), "0") << r.output;
    const auto video = testing::probeVideo(file, "h264");
    ASSERT_TRUE(video) << r.output;
    EXPECT_GT(video->decodedFrames, 0);
}

// A paused player: the pipe fills and nobody reads it. The run still ends at its duration or
// at a stop signal, and says how many frames the player did not take.
TEST_F(CameraEndToEnd, AReaderThatStopsReadingHoldsTheRunNeitherPastItsDurationNorASignal) {
    const std::string endpoint = startPhone();
    ASSERT_FALSE(endpoint.empty());
    const struct Case {
        const char* name;
        const char* duration;
        std::optional<int> signal;
    } cases[] = {
        {"the duration ends", "4", std::nullopt},
        {"SIGTERM", "600", SIGTERM},
        {"SIGINT", "600", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path report = folder_ / (std::string(c.name) + ".txt");
        // Standard output is this test's pipe, which it does not read until the end.
        std::string command = "exec '" + std::string(LUMIVAR_CAMERA_BINARY) + "'";
        for (const std::string& arg : cameraArgs({"--annexb", "-", "--duration", c.duration})) {
            command += " '" + arg + "'";
        }
        ChildProcess camera("sh", {"-c", command + " 2>'" + report.string() + "'"},
                            environment(endpoint));
        ASSERT_TRUE(camera.started());
        if (c.signal) {
            // Status lines come once a second; 90 frames are well beyond what the pipe holds.
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            uint64_t frames = 0;
            while (frames < 90 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(200ms);
                std::ifstream in(report);
                for (std::string line; std::getline(in, line);) {
                    frames = framesOnStatusLine(line).value_or(frames);
                }
            }
            ASSERT_GE(frames, 90u);
            camera.signal(*c.signal);
        }
        const std::optional<int> status = camera.wait(kPatience);
        std::ifstream in(report);
        const std::string output{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
        ASSERT_EQ(status, std::optional<int>(0)) << output;
        const std::string unread = summaryValue(output, "unread frames");
        ASSERT_FALSE(unread.empty()) << output;
        EXPECT_GT(std::stoull(unread), 0u) << output;
        if (!c.signal) {
            EXPECT_LT(std::stod(summaryValue(output, "duration")), 30.0) << output;
        }
    }
}

TEST_F(CameraEndToEnd, WithoutAPhoneTheRecordingStopsCleanlyWithNoFileAndFailsSayingWhy) {
    const fs::path file = folder_ / "nothing.mp4";
    const Run r =
        runCamera(cameraArgs({"--record", file.string(), "--duration", "2", "--quiet"}), "", true);
    ASSERT_EQ(r.status, std::optional<int>(1)) << r.output;
    EXPECT_EQ(summaryValue(r.output, "frames"), "0") << r.output;
    EXPECT_EQ(summaryValue(r.output, "file"), "none") << r.output;
    EXPECT_NE(r.output.find("lumivar-camera: no phone sent video within 2 s\n"), std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CameraEndToEnd, ListingShowsThePublishedCameraWithTheFormatsItOffersAndRates) {
    ChildProcess camera(LUMIVAR_CAMERA_BINARY, cameraArgs({"--list"}), environment(""));
    const std::string output = camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << output;
    EXPECT_EQ(summaryValue(output, "  name"), "\"Lumivar\"") << output;
    EXPECT_EQ(summaryValue(output, "  manufacturer"), "\"Quellbrook\"") << output;
    EXPECT_EQ(summaryValue(output, "  UID"), "\"Lumivar\"") << output;
    EXPECT_NE(output.find("formats offered to clients: '420v' 640x480, '420v' 960x720 (current)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("The formats are what each camera offers its clients"), std::string::npos)
        << output;
    EXPECT_NE(output.find("'420v' 1920x1080"), std::string::npos) << output;
    EXPECT_NE(output.find("frame rates: 24 30 50 60 120 (current 30)"), std::string::npos)
        << output;
    EXPECT_NE(output.find("  PipeWire node: lumivar.Lumivar (with --serve)\n"), std::string::npos)
        << output;
}

TEST_F(CameraEndToEnd, WithoutVideoTheRunSaysSoAndFailsWhenItWasToRecord) {
    const std::optional<uint16_t> closed = testing::closedLoopbackPort();
    ASSERT_TRUE(closed) << "no loopback port";
    const std::string unreachable = "127.0.0.1:" + std::to_string(*closed);
    const fs::path mp4 = folder_ / "x.mp4";
    const fs::path raw = folder_ / "x.h264";
    const struct Case {
        const char* name;
        std::string peers;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;  // each somewhere in the output
    } cases[] = {
        {"endpoints it cannot read are named at start",
         "nonsense, localhost:99999",
         {"--record", mp4.string()},
         1,
         {"ignoring peer entry \"nonsense\" in LUMIVAR_PEERS: no port (expected host:port)",
          "ignoring peer entry \"localhost:99999\" in LUMIVAR_PEERS: port 99999 is not from 1 "
          "to 65535",
          "lumivar-camera: no phone sent video within 1 s"}},
        {"nothing listens at the endpoint",
         unreachable,
         {"--record", mp4.string()},
         1,
         {"phone " + unreachable + " unreachable",
          "lumivar-camera: no phone sent video within 1 s"}},
        {"the raw stream into a file, removed since it took nothing",
         "",
         {"--annexb", raw.string()},
         1,
         {"lumivar-camera: no phone sent video within 1 s",
          "lumivar-camera: nothing was written, so " + raw.string() + " was removed"}},
        {"only the figures: said, but nothing was to be recorded",
         "",
         {},
         0,
         {"lumivar-camera: no phone sent video within 1 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--duration", "1", "--quiet"});
        const Run r = runCamera(cameraArgs(args), c.peers, true);
        EXPECT_EQ(r.status, std::optional<int>(c.status)) << r.output;
        for (const std::string& text : c.said) {
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        }
        EXPECT_NE(r.output.find("file:            none"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(mp4));
        EXPECT_FALSE(fs::exists(raw));
    }
}

TEST_F(CameraEndToEnd, ThePlugInsStatusLinesGoWithTheStatusOutputOrNowhere) {
    const fs::path plugins = folder_ / "plugins";
    fs::create_directories(plugins);
    testing::makeFakeCameraBundle(plugins, LUMIVAR_FIXTURE_PLUGIN);
    const std::string line = "fake camera started";
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        bool withStandardError;
        bool shown;
    } cases[] = {
        {"on standard output with the status", {}, false, true},
        {"nowhere when quiet", {"--quiet"}, true, false},
        {"off standard output while the video goes there", {"--annexb", "-"}, false, false},
        {"on standard error then", {"--annexb", "-"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--duration", "1"});
        const Run r = runCamera(cameraArgs(args, plugins.string()), "", c.withStandardError);
        ASSERT_TRUE(r.status) << r.output;
        EXPECT_EQ(r.output.find(line) != std::string::npos, c.shown) << r.output;
    }
}

// Off a terminal the figures come once a second: also in the last fraction of a second before
// the run's end, where a wait rounded down to nothing would print them again and again.
TEST_F(CameraEndToEnd, StatusLinesComeOnceASecondUpToTheEnd) {
    const fs::path plugins = folder_ / "plugins";
    fs::create_directories(plugins);
    testing::makeFakeCameraBundle(plugins, LUMIVAR_FIXTURE_PLUGIN);
    const Run r = runCamera(cameraArgs({"--duration", "2"}, plugins.string()), "", false);
    ASSERT_TRUE(r.status) << r.output;
    size_t statusLines = 0;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        statusLines += framesOnStatusLine(line).has_value();
    }
    EXPECT_GE(statusLines, 1u) << r.output;
    EXPECT_LE(statusLines, 3u) << r.output;
}

}  // namespace
}  // namespace lumivar
