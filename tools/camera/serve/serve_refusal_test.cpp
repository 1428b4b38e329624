// The camera service against consumers that ask for what it does not offer, as a desktop runs it:
// a PipeWire session of the test's own, the simulator replaying a 640x480 clip as the phone, the
// built plug-in bundle, lumivar-camera --serve, and GStreamer's pipewiresrc and ffmpeg through
// pw-v4l2 as the consumers. PipeWire leaves a link without a common format in its error state and
// tells the consumer nothing; the service tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "shared/video/testing/h264_encoder.h"
#include "tools/camera/testing/pipewire_consumer.h"
#include "tools/camera/testing/pipewire_session.h"
#include "tools/camera/testing/required_programs.h"
#include "tools/camera/testing/served_camera_rig.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::waitUntil;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 60s;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::chrono::milliseconds untilThen(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
}
// What the service offers for the clip's phone: the raw layouts at its size and the common size
// below it, H.264 at its size alone.
const std::string kOffered =
    "I420, NV12 and YUY2 at 640x480 or 640x360; H.264 at 640x480; at 30 fps";

class ServeRefusal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing::requireCameraPrograms());
        if (IsSkipped()) {
            return;
        }
        writeClip();
        session_ = std::make_unique<testing::PipeWireSession>();
        ASSERT_TRUE(session_->start()) << "the test's PipeWire session did not start";
        const auto endpoint = testing::startPhoneSimulator(
            LUMIVAR_PHONE_BINARY, {"--port", "0", "--replay", clip_.string()}, phone_, kPatience);
        ASSERT_TRUE(endpoint) << "the simulator did not say where it listens";
        service_ = std::make_unique<ChildProcess>(
            testing::startCameraService(LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR, folder_,
                                        session_->environment(), *endpoint));
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(waitUntil([&] { return offersThePhonesSize(); }, kPatience, 100ms))
            << "no Lumivar camera offering " << kWidth << "x" << kHeight << " on PipeWire";
        node_ = testing::findVideoSource(testing::dumpPipeWire(session_->environment()), "Lumivar")
                    .value_or(nlohmann::json::object())
                    .value("node.name", "");
        ASSERT_FALSE(node_.empty());
    }

    void TearDown() override {
        if (HasFailure() && service_) {
            service_->terminate();
            std::cerr << "lumivar-camera --serve said:\n" << serviceSaid_ << service_->readAll(5s);
        }
    }

    void writeClip() const {
        testing::EncoderSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.frames = 60;
        settings.framesPerSecond = 30;
        settings.preset = "ultrafast";
        settings.tune = "zerolatency";
        testing::writeH264Clip(clip_, settings);
    }

    [[nodiscard]] bool offersThePhonesSize() const {
        const auto formats =
            testing::enumFormats(testing::dumpPipeWire(session_->environment()), "Lumivar");
        for (const auto& offered : formats) {
            if (offered.value(nlohmann::json::json_pointer("/size/width"), 0) == kWidth &&
                offered.value(nlohmann::json::json_pointer("/size/height"), 0) == kHeight) {
                return true;
            }
        }
        return false;
    }

    // Reads the service's output up to a line holding text; that line, or none when the service
    // said no such thing within kPatience (it prints a status line every second).
    std::optional<std::string> serviceLine(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = service_->readLine(untilThen(deadline));
            if (line) {
                serviceSaid_ += *line + "\n";
            }
            if (!line || line->find(text) != std::string::npos) {
                return line;
            }
        }
        return std::nullopt;
    }

    const testing::TemporaryFolder temporary_{"lumivar-serve-refusal"};
    const fs::path folder_ = temporary_.path();
    const fs::path clip_ = folder_ / "clip.h264";
    std::unique_ptr<testing::PipeWireSession> session_;
    std::optional<ChildProcess> phone_;
    std::unique_ptr<ChildProcess> service_;
    std::string node_;
    // Every line read from the service so far, for the report of a failure.
    std::string serviceSaid_;
};

// One consumer after another, each on a link of its own that fails. Each starts once the one
// before was told: the session manager destroys a consumer's node within a millisecond of its
// link failing (pipewiresrc with a target cannot be moved elsewhere), and four sanitized
// consumers starting at once on a loaded machine can keep the service from reaching a node before
// it is gone, and then there is nobody left to tell. pipewiresrc posts the
// service's text as its error at once; gst-launch-1.0 then waits for the element's own deadline
// (30 s in PipeWire 0.3.65, whose pipewiresrc does not end its wait on a stream error) and ends
// with a failure of its own, not by timeout's hand. Before, nothing came until that deadline,
// and then only "not-negotiated".
TEST_F(ServeRefusal, GStreamerConsumersAskingForAFormatNotOfferedGetAnErrorNamingTheOfferedOnes) {
    struct Case {
        const char* name;
        std::string caps;
    };
    const Case cases[] = {
        {"a raw size above the phone's", "video/x-raw,format=I420,width=2560,height=1440"},
        {"a raw size below it that is not offered", "video/x-raw,format=NV12,width=320,height=240"},
        {"a raw layout not offered", "video/x-raw,format=RGBA,width=640,height=480"},
        {"H.264 at a size other than the phone's",
         "video/x-h264,stream-format=byte-stream,alignment=au,width=640,height=360"},
    };
    constexpr int kTimeoutStatus = 124;
    std::vector<std::unique_ptr<ChildProcess>> consumers;
    const std::string expected =
        "stream error: Lumivar offers no format this consumer accepts (no more input formats); "
        "it offers " +
        kOffered;
    std::vector<std::string> said;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A consumer whose node the session manager destroyed before the service could reach it
        // is told nothing and says nothing; on a loaded machine that happens now and then, so
        // such a one is followed by another, and one of them must hear the error.
        constexpr int kAttempts = 3;
        bool told = false;
        for (int attempt = 0; attempt < kAttempts && !told; ++attempt) {
            consumers.push_back(std::make_unique<ChildProcess>(
                "timeout",
                std::vector<std::string>{"90", "gst-launch-1.0", "pipewiresrc",
                                         "target-object=" + node_, "!", c.caps, "!", "fakesink"},
                session_->environment(), true));
            said.emplace_back();
            // Well before the element's own deadline, under which the old error alone came.
            const auto deadline = std::chrono::steady_clock::now() + 12s;
            while (!told && std::chrono::steady_clock::now() < deadline) {
                const auto line = consumers.back()->readLine(untilThen(deadline));
                if (!line) {
                    break;
                }
                said.back() += *line + "\n";
                told = line->find(expected) != std::string::npos;
            }
        }
        EXPECT_TRUE(told) << "the last gst-launch-1.0 said:\n" << said.back();
    }
    // One line for each, and while they are still there, none counts as a consumer: a failed
    // link gets nothing (and would keep an update of the plug-ins waiting).
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto line = serviceLine("told gst-launch-1.0: Lumivar offers no format");
        ASSERT_TRUE(line) << "the service said it refused " << i << " consumers, not "
                          << std::size(cases);
        EXPECT_NE(line->find(kOffered), std::string::npos) << *line;
    }
    const auto status = serviceLine(", served ");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(node_ + ": 0 consumers,"), std::string::npos) << *status;

    for (size_t i = 0; i < consumers.size(); ++i) {
        SCOPED_TRACE("consumer " + std::to_string(i));
        said[i] += consumers[i]->readAll(kPatience);
        const auto exit = consumers[i]->wait(kPatience);
        ASSERT_TRUE(exit) << said[i];
        EXPECT_NE(*exit, 0) << said[i];
        EXPECT_NE(*exit, kTimeoutStatus) << "killed by timeout:\n" << said[i];
    }

    // The refusals cost the camera nothing: a consumer of an offered format gets its frames.
    testing::PipeWireConsumer good(session_->environment(), node_,
                                   "video/x-raw,format=I420,width=640,height=360", 5, 90);
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(good.nextFrame(640 * 360 * 3 / 2, kPatience)) << "frame " << frame;
    }
    EXPECT_EQ(good.wait(kPatience), std::optional<int>(0));
}

// V4L2 lets a driver move a program to the size nearest the one it asked for, and pw-v4l2 does:
// ffmpeg asking for more than the phone sends records the phone's own size and says so.
TEST_F(ServeRefusal, AV4L2ProgramAskingForALargerSizeIsMovedToThePhonesSize) {
    ChildProcess ffmpeg(
        "timeout",
        {"90", "pw-v4l2", "ffmpeg", "-hide_banner", "-nostdin", "-f", "v4l2", "-video_size",
         "2560x1440", "-i", "/dev/video0", "-frames:v", "5", "-f", "null", "-"},
        session_->environment(), true);
    const std::string said = ffmpeg.readAll(kPatience * 2);
    EXPECT_EQ(ffmpeg.wait(kPatience), std::optional<int>(0)) << said;
    EXPECT_NE(said.find("changed the video from 2560x1440 to 640x480"), std::string::npos) << said;
}

}  // namespace
}  // namespace lumivar
