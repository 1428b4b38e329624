// The camera service as a desktop runs it, with real third-party clients: a PipeWire session of
// the test's own, the simulator replaying a fixed clip as the phone (and logging what it is
// asked), the built plug-in bundle in a temporary plug-in folder, lumivar-camera --serve, and
// GStreamer's pipewiresrc and pw-dump as the consumers. What they receive is held against
// libavcodec's decode of the same clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/bundle/plugin_bundle_install.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "shared/video/picture_scaler.h"
#include "shared/video/testing/h264_encoder.h"
#include "tools/camera/testing/i420_pictures.h"
#include "tools/camera/testing/media_probe.h"
#include "tools/camera/testing/pipewire_consumer.h"
#include "tools/camera/testing/pipewire_session.h"
#include "tools/camera/testing/required_programs.h"
#include "tools/camera/testing/served_camera_rig.h"
#include "tools/phone/testing/message_log.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PipeWireConsumer;
using testing::ReceivedFrame;
using testing::waitUntil;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 60s;
constexpr int kConsumerSeconds = 90;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The simulator sends its replay at the phone's frame rate, 30 a second.
constexpr double kPhoneRate = 30.0;
constexpr int kClipFrames = 60;
constexpr uint32_t kStateMessage = 103;
constexpr uint32_t kClientAppMessage = 105;

std::string rawCaps(const char* format, int width, int height) {
    return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height);
}

const std::string kH264Caps = "video/x-h264,stream-format=byte-stream,alignment=au";

// The clip's I420 picture as libavcodec's frame, for the scaler.
struct BorrowedFrame {
    explicit BorrowedFrame(const std::string& i420, int width, int height) {
        frame->width = width;
        frame->height = height;
        frame->format = AV_PIX_FMT_YUV420P;
        auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(i420.data()));
        const size_t luma = static_cast<size_t>(width) * height;
        frame->data[0] = bytes;
        frame->data[1] = bytes + luma;
        frame->data[2] = bytes + luma + luma / 4;
        frame->linesize[0] = width;
        frame->linesize[1] = width / 2;
        frame->linesize[2] = width / 2;
    }
    ~BorrowedFrame() { av_frame_free(&frame); }
    BorrowedFrame(const BorrowedFrame&) = delete;
    BorrowedFrame& operator=(const BorrowedFrame&) = delete;

    AVFrame* frame = av_frame_alloc();
};

// The NAL unit types of an Annex B stream, in order.
std::vector<int> nalTypes(const std::string& stream) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            types.push_back(stream[i + 3] & 0x1f);
            i += 3;
        }
    }
    return types;
}

bool isBlack(const std::string& i420, int width, int height) {
    const size_t luma = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < i420.size(); ++i) {
        const auto value = static_cast<uint8_t>(i420[i]);
        if (i < luma ? value > 16 : (value < 127 || value > 129)) {
            return false;
        }
    }
    return true;
}

class ServeEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing::requireCameraPrograms());
        if (IsSkipped()) {
            return;
        }
        writeClip();
        session_ = std::make_unique<testing::PipeWireSession>();
        ASSERT_TRUE(session_->start()) << "the test's PipeWire session did not start";
        ASSERT_NO_FATAL_FAILURE(startPhone());
        ASSERT_NO_FATAL_FAILURE(startService());
    }

    void TearDown() override {
        if (HasFailure() && service_) {
            service_->terminate();
            std::cerr << "lumivar-camera --serve said:\n" << service_->readAll(5s);
        }
        if (HasFailure() && phone_) {
            phone_->signal(SIGCONT);
            phone_->terminate();
            std::cerr << "lumivar-phone said:\n" << phone_->readAll(5s);
        }
    }

    // One IDR picture a second and none in between, so that a consumer joining mid-stream
    // meets P pictures first; every picture differs from the others.
    void writeClip() {
        testing::EncoderSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.frames = kClipFrames;
        settings.framesPerSecond = kPhoneRate;
        settings.preset = "ultrafast";
        settings.tune = "zerolatency";
        settings.keyframeInterval = 30;
        testing::writeH264Clip(clip_, settings);
        pictures_ = testing::decodeI420Pictures(clip_);
        ASSERT_EQ(pictures_.size(), static_cast<size_t>(kClipFrames));
        for (size_t i = 0; i < pictures_.size(); ++i) {
            ASSERT_TRUE(pictureIndex_.emplace(pictures_[i], static_cast<int>(i)).second)
                << "the clip's picture " << i << " is not unique";
        }
    }

    // port 0: any free one; the phone said which in endpoint_.
    void startPhone(const std::string& port = "0") {
        const auto endpoint = testing::startPhoneSimulator(
            LUMIVAR_PHONE_BINARY,
            std::vector<std::string>{"--port", port, "--replay", clip_.string(), "--log",
                                     log_.string()},
            phone_, kPatience);
        ASSERT_TRUE(endpoint) << "the simulator did not say where it listens";
        endpoint_ = *endpoint;
    }

    // The built bundle in a plug-in folder of the test's own, the service loading it, and the
    // node it publishes once it offers the clip's size.
    void startService() {
        service_ = std::make_unique<ChildProcess>(
            testing::startCameraService(LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR, folder_,
                                        session_->environment(), endpoint_));
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(waitUntil([&] { return offers("I420", kWidth, kHeight); }, kPatience, 100ms))
            << "no Lumivar camera offering I420 " << kWidth << "x" << kHeight << " on PipeWire";
        node_ = nodeProperties().value("node.name", "");
        ASSERT_FALSE(node_.empty());
    }

    // As the app's installer does it: a copy under a hidden name renamed into place.
    // Through the installer's own code: a copy under a hidden name swapped into place.
    void installPluginOverTheLoadedOne() const {
        const PluginInstallTarget target{folder_, "Plug-Ins", "LumivarPlugin.plugin"};
        const auto installed = installPluginBundle(
            fs::path(LUMIVAR_BUILT_PLUGIN_DIR) / "LumivarPlugin.plugin", target);
        ASSERT_TRUE(installed.has_value()) << installed.error();
    }

    // Reads the phone's output up to the line wanted.
    void waitForPhoneLine(const std::string& wanted) {
        std::string said;
        for (;;) {
            const auto line = phone_->readLine(kPatience);
            ASSERT_TRUE(line) << "the phone never said: " << wanted << "\nbut said:\n" << said;
            if (*line == wanted) {
                return;
            }
            said += *line + "\n";
        }
    }

    // The folder the service finds the user's desktop entries and icons in.
    [[nodiscard]] fs::path dataHome() const {
        for (const std::string& entry : session_->environment()) {
            if (entry.starts_with("XDG_DATA_HOME=")) {
                return entry.substr(std::string_view("XDG_DATA_HOME=").size());
            }
        }
        return {};
    }

    // As `cp -a` of the built bundle's contents over the installed one: the same files rewritten
    // in place with the built ones' times.
    void copyPluginOverTheLoadedOne() const {
        ChildProcess copy(
            "cp",
            {"-a", (fs::path(LUMIVAR_BUILT_PLUGIN_DIR) / "LumivarPlugin.plugin").string() + "/.",
             (folder_ / "Plug-Ins" / "LumivarPlugin.plugin").string()},
            {}, true);
        const std::string said = copy.readAll(kPatience);
        ASSERT_EQ(copy.wait(kPatience), std::optional<int>(0)) << said;
    }

    // The service's threads now.
    [[nodiscard]] size_t serviceThreads() const {
        const fs::path tasks = fs::path("/proc") / std::to_string(service_->pid()) / "task";
        std::error_code error;
        return static_cast<size_t>(std::distance(fs::directory_iterator(tasks, error), {}));
    }

    // Reads the service's output up to a line holding text.
    void waitForServiceLine(const std::string& text) const {
        for (;;) {
            const auto line = service_->readLine(kPatience);
            ASSERT_TRUE(line) << "the service never said: " << text;
            if (line->find(text) != std::string::npos) {
                return;
            }
        }
    }

    [[nodiscard]] nlohmann::json nodeProperties() const {
        return testing::findVideoSource(testing::dumpPipeWire(session_->environment()), "Lumivar")
            .value_or(nlohmann::json::object());
    }

    [[nodiscard]] bool offers(const std::string& format, int width, int height) const {
        const auto formats =
            testing::enumFormats(testing::dumpPipeWire(session_->environment()), "Lumivar");
        for (const auto& offered : formats) {
            if (offered.value("format", "") == format &&
                offered.value(nlohmann::json::json_pointer("/size/width"), 0) == width &&
                offered.value(nlohmann::json::json_pointer("/size/height"), 0) == height) {
                return true;
            }
        }
        return false;
    }

    [[nodiscard]] std::unique_ptr<PipeWireConsumer> consumer(
        const std::string& caps, int buffers,
        const std::vector<std::string>& sink = {"fdsink", "fd=1"}) const {
        return std::make_unique<PipeWireConsumer>(session_->environment(), node_, caps, buffers,
                                                  kConsumerSeconds, sink);
    }

    [[nodiscard]] std::unique_ptr<PipeWireConsumer> streamingRawConsumer() const;
    void expectThePhonePicturesBack(PipeWireConsumer& raw,
                                    std::chrono::steady_clock::time_point since) const;

    // The clip's picture index of each frame, or -1 for a frame that is none of them.
    [[nodiscard]] int indexOf(const std::string& frame) const {
        const auto found = pictureIndex_.find(frame);
        return found == pictureIndex_.end() ? -1 : found->second;
    }

    // The simulator's log of state messages: time and whether video was wanted.
    [[nodiscard]] std::vector<std::pair<double, bool>> stateMessages() const {
        std::vector<std::pair<double, bool>> states;
        for (const auto& message : phone::testing::loggedMessages(log_, kStateMessage)) {
            states.emplace_back(
                message.value("time", 0.0),
                message.value(nlohmann::json::json_pointer("/payload/isTransmittingVideo"), false));
        }
        return states;
    }

    const testing::TemporaryFolder temporary_{"lumivar-serve-e2e"};
    const fs::path folder_ = temporary_.path();
    const fs::path clip_ = folder_ / "clip.h264";
    const fs::path log_ = folder_ / "phone-messages.jsonl";
    std::vector<std::string> pictures_;
    std::unordered_map<std::string, int> pictureIndex_;
    std::unique_ptr<testing::PipeWireSession> session_;
    std::optional<ChildProcess> phone_;
    std::string endpoint_;
    std::unique_ptr<ChildProcess> service_;
    std::string node_;
};

TEST_F(ServeEndToEnd, PwDumpShowsACameraNodeWithItsPropertiesAndFixedFormats) {
    const nlohmann::json props = nodeProperties();
    const std::map<std::string, std::string> expected = {
        {"media.class", "Video/Source"}, {"media.role", "Camera"},
        {"media.type", "Video"},         {"media.category", "Capture"},
        {"node.description", "Lumivar"}, {"device.form-factor", "webcam"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(props.value(key, ""), value) << key << " in " << props.dump();
    }
    EXPECT_FALSE(props.value("node.nick", "").empty()) << props.dump();
    // Real webcams rank 1000 - 10 N in the session manager; the phone comes after them.
    ASSERT_TRUE(props.contains("priority.session")) << props.dump();
    EXPECT_LT(props["priority.session"].is_number()
                  ? props["priority.session"].get<int>()
                  : std::stoi(props["priority.session"].get<std::string>()),
              900);

    const auto formats =
        testing::enumFormats(testing::dumpPipeWire(session_->environment()), "Lumivar");
    ASSERT_FALSE(formats.empty());
    std::set<std::string> encodings;
    for (const auto& format : formats) {
        // One fixed format, size and rate each: browsers take nothing else.
        EXPECT_TRUE(format["size"]["width"].is_number() && format["size"]["height"].is_number() &&
                    format["framerate"]["num"].is_number())
            << format.dump();
        encodings.insert(format.value("mediaSubtype", "") == "raw"
                             ? format.value("format", "")
                             : format.value("mediaSubtype", ""));
    }
    EXPECT_EQ(encodings, (std::set<std::string>{"I420", "NV12", "YUY2", "h264"}));
    for (const char* raw : {"I420", "NV12", "YUY2"}) {
        EXPECT_TRUE(offers(raw, kWidth, kHeight)) << raw;
    }
}

TEST_F(ServeEndToEnd, RawConsumersGetThePhonePicturesAtThePhoneRateAsLibavcodecDecodesThem) {
    PictureScaler scaler;
    struct Case {
        const char* format;
        RawPixelFormat layout;
        int width;
        int height;
    };
    // The clip's own size (I420 is libavcodec's picture byte for byte), other layouts of it, and
    // a common 16:9 size below it, which the phone's 4:3 picture fills with bars.
    const Case cases[] = {
        {"I420", RawPixelFormat::i420, kWidth, kHeight},
        {"NV12", RawPixelFormat::nv12, kWidth, kHeight},
        {"YUY2", RawPixelFormat::yuy2, kWidth, kHeight},
        {"I420", RawPixelFormat::i420, 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        ASSERT_TRUE(offers(c.format, c.width, c.height));
        const RawImageLayout layout{c.layout, c.width, c.height};
        // What each clip picture becomes in this layout: itself for I420 at its size, else
        // the scaler's conversion of libavcodec's picture.
        std::unordered_map<std::string, int> expected;
        for (size_t i = 0; i < pictures_.size(); ++i) {
            if (c.layout == RawPixelFormat::i420 && c.width == kWidth && c.height == kHeight) {
                expected.emplace(pictures_[i], static_cast<int>(i));
                continue;
            }
            std::string converted(layout.size(), '\0');
            const BorrowedFrame source(pictures_[i], kWidth, kHeight);
            ASSERT_TRUE(
                scaler.convert(*source.frame, layout,
                               {reinterpret_cast<uint8_t*>(converted.data()), converted.size()}));
            expected.emplace(std::move(converted), static_cast<int>(i));
        }

        constexpr int kFrames = 45;
        const auto raw = consumer(rawCaps(c.format, c.width, c.height), kFrames);
        std::vector<ReceivedFrame> frames;
        std::vector<int> indexes;
        for (int i = 0; i < kFrames; ++i) {
            auto frame = raw->nextFrame(layout.size(), kPatience);
            ASSERT_TRUE(frame) << "frame " << i << " of " << kFrames;
            const auto found = expected.find(frame->bytes);
            indexes.push_back(found == expected.end() ? -1 : found->second);
            frames.push_back(std::move(*frame));
        }
        EXPECT_EQ(raw->wait(kPatience), std::optional<int>(0));
        EXPECT_EQ(std::count(indexes.begin(), indexes.end(), -1), 0)
            << "frames that are no picture of the clip: " << ::testing::PrintToString(indexes);
        for (size_t i = 1; i < indexes.size(); ++i) {
            EXPECT_NE(indexes[i], indexes[i - 1]) << "a picture came twice at frame " << i;
        }
        // The first frames may wait for the phone's stream to start. Never faster than the
        // phone (no picture is handed out twice); as fast where the service only copies or
        // rearranges, since scaling up under a sanitizer build on two cores may fall behind.
        const double seconds =
            std::chrono::duration<double>(frames.back().arrival - frames[5].arrival).count();
        const double rate = (kFrames - 1 - 5) / seconds;
        if (c.width == kWidth && c.height == kHeight) {
            EXPECT_GT(rate, kPhoneRate * 0.75);
        }
        EXPECT_LT(rate, kPhoneRate * 1.25);
    }
}

// Where a stream starts (SPS, PPS, then an IDR picture, or not) and whether all of it decodes
// into the phone's own pictures, passed on as they came.
void expectADecodableStreamOfThePhonePictures(
    const std::string& stream, const fs::path& file, size_t units,
    const std::function<int(const std::string&)>& indexOf) {
    const std::vector<int> types = nalTypes(stream);
    const auto firstSlice =
        std::find_if(types.begin(), types.end(), [](int type) { return type == 1 || type == 5; });
    ASSERT_NE(firstSlice, types.end()) << ::testing::PrintToString(types);
    EXPECT_EQ(*firstSlice, 5) << "the first picture is no IDR picture: "
                              << ::testing::PrintToString(types);
    EXPECT_NE(std::find(types.begin(), firstSlice, 7), firstSlice) << "no SPS before it";
    EXPECT_NE(std::find(types.begin(), firstSlice, 8), firstSlice) << "no PPS before it";

    std::ofstream(file, std::ios::binary) << stream;
    const auto decoded = testing::decodeI420Pictures(file);
    EXPECT_GE(decoded.size(), units - 1);
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_NE(indexOf(decoded[i]), -1) << "decoded picture " << i;
    }
}

TEST_F(ServeEndToEnd, AnH264ConsumerJoiningMidStreamStartsAtAnIdrPictureAndDecodes) {
    // A first H.264 consumer keeps the stream running; the second joins once the first has seen
    // ten P pictures after an IDR picture, so well before the next one.
    const auto first = consumer(kH264Caps, 0);
    std::string seen;
    const auto pastTheIdr = [&] {
        const std::vector<int> types = nalTypes(seen);
        const auto idr = std::find(types.rbegin(), types.rend(), 5);
        return idr != types.rend() && std::count(types.rbegin(), idr, 1) >= 10;
    };
    while (!pastTheIdr()) {
        const auto bytes = first->readSome(kPatience);
        ASSERT_TRUE(bytes) << "the first H.264 consumer got nothing";
        seen += *bytes;
    }
    constexpr size_t kUnits = 45;
    const auto second = consumer(kH264Caps, kUnits);
    // The first consumer goes on taking its stream meanwhile.
    std::string stream;
    std::optional<int> status;
    while (!(status = second->wait(10ms))) {
        if (auto bytes = second->readSome(10ms)) {
            stream += *bytes;
        }
        (void)first->readSome(10ms);
    }
    stream += second->readAll(kPatience);
    EXPECT_EQ(status, std::optional<int>(0));
    expectADecodableStreamOfThePhonePictures(
        stream, folder_ / "joined.h264", kUnits,
        [&](const std::string& picture) { return indexOf(picture); });
}

// A muxer needs each buffer's time; the node's buffers carry the time they were sent, so a
// recording made with no stamping on arrival lasts as long as the phone took to send it.
TEST_F(ServeEndToEnd, AnH264RecordingTakesItsTimesFromTheNodesBuffers) {
    constexpr int kUnits = 60;  // two seconds of the phone's 30 pictures a second
    const fs::path recording = folder_ / "recording.mp4";
    const auto recorder = consumer(kH264Caps, kUnits,
                                   {"h264parse", "!", "mp4mux", "!", "filesink",
                                    "buffer-mode=unbuffered", "location=" + recording.string()});
    ASSERT_EQ(recorder->wait(kPatience), std::optional<int>(0)) << recorder->readAll(1s);
    const auto video = testing::probeVideo(recording);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_NEAR(video->durationSeconds, 2.0, 0.25);
}

// A plug-in installed over the loaded one by the installer's own code (a copy under a hidden
// name swapped into place) while nobody streams: the running service loads it in the same
// process, the node stays as it was (same name, same serial), and the new plug-in's camera is
// served on it without anyone restarting the service.
TEST_F(ServeEndToEnd, APluginInstalledOverTheLoadedOneIsServedWithoutARestartByHand) {
    const nlohmann::json before = nodeProperties();
    ASSERT_TRUE(before.contains("object.serial")) << before.dump();
    const size_t threads = serviceThreads();
    ASSERT_GT(threads, 0u);
    ASSERT_NO_FATAL_FAILURE(installPluginOverTheLoadedOne());
    ASSERT_NO_FATAL_FAILURE(waitForServiceLine("the plug-in folder changed; loading its plug-ins"));
    ASSERT_NO_FATAL_FAILURE(waitForServiceLine(node_ + ": served from the new plug-in"));
    EXPECT_FALSE(service_->wait(0ms)) << "the same process serves on";
    const nlohmann::json after = nodeProperties();
    EXPECT_EQ(after.value("object.serial", nlohmann::json()), before["object.serial"]);
    EXPECT_EQ(after.value("node.name", ""), node_);
    // The plug-in torn down left no thread of its own running (its link's I/O thread, its USB
    // worker); the new one started the same again.
    EXPECT_TRUE(waitUntil([&] { return serviceThreads() == threads; }, 10s, 100ms))
        << serviceThreads() << " threads, " << threads << " before";
    ASSERT_TRUE(offers("I420", kWidth, kHeight));
    const size_t frameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 5);
    for (int i = 0; i < 5; ++i) {
        const auto frame = raw->nextFrame(frameSize, kPatience);
        ASSERT_TRUE(frame) << "frame " << i;
        EXPECT_NE(indexOf(frame->bytes), -1) << "frame " << i;
    }
}

// A plug-in update during a call, as the installer makes it and as a copy over the installed
// files with their times kept (cp -a) does: taking the node away would freeze the consumer (a
// browser's track stays live with no frames), so the node stays with its name and serial, its
// consumer gets black at the stream's rate while the plug-in is replaced, and then the phone's
// pictures from the new plug-in, with no pause in between.
TEST_F(ServeEndToEnd, APluginReplacedDuringACallKeepsTheNodeAndItsConsumerGoesOn) {
    const struct {
        const char* name;
        std::function<void()> replace;
    } cases[] = {
        {"swapped into place by the installer", [&] { installPluginOverTheLoadedOne(); }},
        {"copied over the installed files with cp -a", [&] { copyPluginOverTheLoadedOne(); }},
    };
    const size_t frameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    const nlohmann::json serial = nodeProperties().value("object.serial", nlohmann::json());
    ASSERT_FALSE(serial.is_null()) << nodeProperties().dump();
    const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 0);
    ASSERT_TRUE(raw->nextFrame(frameSize, kPatience));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.replace());
        // Until black has come and a second of the phone's pictures followed it.
        int black = 0;
        int picturesAfter = 0;
        std::chrono::steady_clock::duration longestGap{};
        auto last = std::chrono::steady_clock::now();
        const auto deadline = last + kPatience;
        while (picturesAfter < 30) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << black << " black frames, then " << picturesAfter << " pictures";
            const auto frame = raw->nextFrame(frameSize, 5s);
            ASSERT_TRUE(frame) << "the consumer stalled after " << black << " black frames and "
                               << picturesAfter << " pictures";
            longestGap = std::max(longestGap, frame->arrival - last);
            last = frame->arrival;
            if (isBlack(frame->bytes, kWidth, kHeight)) {
                ++black;
                picturesAfter = 0;
                continue;
            }
            EXPECT_NE(indexOf(frame->bytes), -1) << "neither black nor a picture of the clip";
            picturesAfter += black > 0 ? 1 : 0;
        }
        EXPECT_GT(black, 0);
        // Black fills the wait for the new plug-in's first IDR picture: no pause beyond a frame
        // interval or two on a loaded machine.
        EXPECT_LT(longestGap, 1s);
        ASSERT_NO_FATAL_FAILURE(waitForServiceLine(node_ + ": served from the new plug-in"));
        const nlohmann::json props = nodeProperties();
        EXPECT_EQ(props.value("object.serial", nlohmann::json()), serial);
        EXPECT_EQ(props.value("node.name", ""), node_);
        EXPECT_FALSE(raw->wait(0ms)) << "the consumer ended";
    }
    EXPECT_FALSE(service_->wait(0ms)) << "the same process serves on";
}

// Applications that follow one another on the camera, each closing it as a program does when it
// quits (stopped, not at the end of a stream): a V4L2 program through pw-v4l2, then GStreamer
// consumers. Each must get the phone's rate: buffers lent to one that ended are free again for
// the next.
TEST_F(ServeEndToEnd, ConsumersOneAfterAnotherEachGetThePhoneRate) {
    const size_t frameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    {
        SCOPED_TRACE("ffmpeg through pw-v4l2");
        const fs::path recording = folder_ / "v4l2.mkv";
        ChildProcess ffmpeg(
            "timeout",
            {"60", "pw-v4l2", "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "v4l2", "-i",
             "/dev/video0", "-t", "3", "-c:v", "rawvideo", "-y", recording.string()},
            session_->environment(), true);
        const std::string said = ffmpeg.readAll(kPatience);
        ASSERT_EQ(ffmpeg.wait(kPatience), std::optional<int>(0)) << said;
        const auto video = testing::probeVideo(recording);
        ASSERT_TRUE(video) << said;
        EXPECT_GT(video->decodedFrames, 30) << said;
    }
    for (int turn = 1; turn <= 4; ++turn) {
        SCOPED_TRACE("pipewiresrc consumer " + std::to_string(turn));
        // Each streams until it is stopped, as an application that closes its camera.
        constexpr int kFrames = 150;
        const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 0);
        std::vector<ReceivedFrame> frames;
        for (int i = 0; i < kFrames; ++i) {
            auto frame = raw->nextFrame(frameSize, kPatience);
            ASSERT_TRUE(frame) << "frame " << i << " of " << kFrames;
            frames.push_back(std::move(*frame));
        }
        // The first frames may wait for the phone's stream to start.
        const double seconds =
            std::chrono::duration<double>(frames.back().arrival - frames[10].arrival).count();
        EXPECT_GT((kFrames - 1 - 10) / seconds, kPhoneRate * 0.9);
    }
}

// The test's session bus runs no portal, as a bare window manager's session may not: the service
// says so in one line and serves on.
TEST_F(ServeEndToEnd, WithoutACameraPortalTheServiceSaysOnceThatBrowsersWillNotSeeTheCamera) {
    const std::string expected =
        "lumivar-camera: no camera portal on the session bus (xdg-desktop-portal): browsers will "
        "not see the camera (they reach cameras only through the portal)";
    bool said = false;
    while (!said) {
        const auto line = service_->readLine(kPatience);
        ASSERT_TRUE(line) << "the service never named the missing portal";
        said = *line == expected;
    }
    EXPECT_FALSE(service_->wait(0ms)) << "the service serves on";
    const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(raw->nextFrame(static_cast<size_t>(kWidth) * kHeight * 3 / 2, kPatience))
            << "frame " << i;
    }
}

// A limit of a node with one port: a camera node is one PipeWire stream with one port, so its
// consumers share the one format negotiated first, and a second consumer asking for another is
// refused. The case stays here for when each consumer has a port.
TEST_F(ServeEndToEnd, ARawAndAnH264ConsumerStreamAtOnceEachInItsOwnFormat) {
    GTEST_SKIP() << "a camera node has one port, whose consumers share the format negotiated "
                    "first: a second consumer asking for another is refused";
    const size_t frameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 0);
    for (int i = 0; i < 5; ++i) {
        const auto frame = raw->nextFrame(frameSize, kPatience);
        ASSERT_TRUE(frame);
        EXPECT_NE(indexOf(frame->bytes), -1) << "frame " << i;
    }
    constexpr size_t kUnits = 45;
    const auto h264 = consumer(kH264Caps, kUnits);
    std::string stream;
    std::optional<int> status;
    int rawFrames = 0;
    while (!(status = h264->wait(10ms))) {
        if (auto bytes = h264->readSome(10ms)) {
            stream += *bytes;
        }
        if (const auto frame = raw->nextFrame(frameSize, 10ms)) {
            ++rawFrames;
            EXPECT_NE(indexOf(frame->bytes), -1) << "raw frame " << rawFrames;
        }
    }
    stream += h264->readAll(kPatience);
    EXPECT_EQ(status, std::optional<int>(0)) << "the H.264 consumer failed beside the raw one";
    EXPECT_GT(rawFrames, 30) << "the raw consumer stalled beside the H.264 one";
    expectADecodableStreamOfThePhonePictures(
        stream, folder_ / "beside.h264", kUnits,
        [&](const std::string& picture) { return indexOf(picture); });
}

TEST_F(ServeEndToEnd, ThePhoneIsAskedForVideoOnlyWhileAConsumerStreams) {
    // The plug-in has spoken to the phone before any consumer comes.
    ASSERT_TRUE(waitUntil([&] { return !stateMessages().empty(); }, kPatience, 50ms));
    const auto now = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const double start = now();
    {
        const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 30);
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(raw->nextFrame(static_cast<size_t>(kWidth) * kHeight * 3 / 2, kPatience));
        }
        EXPECT_EQ(raw->wait(kPatience), std::optional<int>(0));
    }
    const double end = now();
    const auto describe = [](const std::vector<std::pair<double, bool>>& states) {
        std::string text;
        for (const auto& [time, video] : states) {
            text += std::to_string(time) + (video ? " video\n" : " none\n");
        }
        return text;
    };
    ASSERT_TRUE(waitUntil([&] { return !stateMessages().back().second; }, kPatience, 50ms))
        << "the phone is still asked for video after the consumer left (" << start << " to " << end
        << "):\n"
        << describe(stateMessages());

    const auto states = stateMessages();
    int asked = 0;
    for (const auto& [time, video] : states) {
        if (video) {
            ++asked;
            EXPECT_GE(time, start) << "video asked for before any consumer streamed";
            EXPECT_LE(time, end) << "video asked for after the consumer left:\n"
                                 << describe(states);
        }
    }
    EXPECT_GT(asked, 0) << "the phone was never asked for video";
}

// The phone hears which application the service serves while it streams, never the service
// itself: the consumer's name comes before the wish for video, its list names the consumer while
// it streams and nothing once it has gone.
TEST_F(ServeEndToEnd, ThePhoneListsTheConsumingApplicationWhileItStreamsAndNoneAfter) {
    {
        const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 0);
        ASSERT_TRUE(raw->nextFrame(static_cast<size_t>(kWidth) * kHeight * 3 / 2, kPatience));
        ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps gst-launch-1.0"));
    }
    ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps none"));

    // In the order the service's process sent them: who it serves, and whether it wants video.
    std::vector<std::string> said;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) {
        const auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object() || !message.contains("payload")) {
            continue;
        }
        const auto& payload = message["payload"];
        if (message.value("type", 0u) == kClientAppMessage) {
            said.push_back("serves " + payload.value("name", "?"));
        } else if (message.value("type", 0u) == kStateMessage) {
            said.push_back(payload.value("isTransmittingVideo", false) ? "video" : "no video");
        }
    }
    const auto firstVideo = std::find(said.begin(), said.end(), "video");
    ASSERT_NE(firstVideo, said.end()) << ::testing::PrintToString(said);
    const auto lastNamed =
        std::find_if(std::make_reverse_iterator(firstVideo), said.rend(),
                     [](const std::string& s) { return s.starts_with("serves"); });
    ASSERT_NE(lastNamed, said.rend()) << ::testing::PrintToString(said);
    EXPECT_EQ(*lastNamed, "serves gst-launch-1.0") << ::testing::PrintToString(said);
    EXPECT_EQ(std::count(said.begin(), said.end(), "serves gst-launch-1.0"), 1)
        << ::testing::PrintToString(said);
}

// A consumer whose client names its application by an app id, as the camera portal names the
// applications it lets in: the service finds that application's desktop entry, and the phone
// hears the entry's name and icon while it streams, and of no application once it has gone.
TEST_F(ServeEndToEnd, AConsumerWithAnAppIdIsNamedToThePhoneByItsDesktopEntryWithItsIcon) {
    const fs::path data = dataHome();
    ASSERT_FALSE(data.empty());
    const fs::path icon = data / "icons/hicolor/48x48/apps/org.example.VideoCall.png";
    fs::create_directories(icon.parent_path());
    std::ofstream(icon) << "\x89PNG\r\n\x1a\n";
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications/org.example.VideoCall.desktop")
        << "[Desktop Entry]\nType=Application\nName=Video Call\nExec=/usr/bin/false\n"
           "Icon=org.example.VideoCall\n";
    {
        ChildProcess consumer("timeout",
                              {std::to_string(kConsumerSeconds), "gst-launch-1.0", "-q",
                               "pipewiresrc", "target-object=" + node_,
                               "client-properties=\"props,application.id=org.example.VideoCall\"",
                               "!", rawCaps("I420", kWidth, kHeight), "!", "fakesink"},
                              session_->environment(), true);
        ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps Video Call"));
        ASSERT_NO_FATAL_FAILURE(
            waitForServiceLine(node_ + ": used by Video Call (icon " + icon.string() + ")"));
        consumer.terminate();
    }
    ASSERT_NO_FATAL_FAILURE(waitForPhoneLine("apps none"));

    std::vector<std::pair<std::string, std::string>> served;
    for (const auto& message : phone::testing::loggedMessages(log_, kClientAppMessage)) {
        served.emplace_back(message.value(nlohmann::json::json_pointer("/payload/name"), "?"),
                            message.value(nlohmann::json::json_pointer("/payload/iconPath"), "?"));
    }
    EXPECT_NE(std::find(served.begin(), served.end(),
                        std::pair<std::string, std::string>{"Video Call", icon.string()}),
              served.end())
        << ::testing::PrintToString(served);
    EXPECT_EQ(std::count_if(served.begin(), served.end(),
                            [](const auto& app) { return app.first == "gst-launch-1.0"; }),
              0)
        << ::testing::PrintToString(served);
}

// A program that only reads V4L2 devices, through pw-v4l2 as the README has it: it lists each
// pixel format once with its sizes, and records what it is given first, which must be the
// phone's own size at the phone's own rate (a faster first rate made it record duplicates).
TEST_F(ServeEndToEnd, AV4L2ProgramListsEachFormatOnceAndRecordsThePhonesSizeAtThePhonesRate) {
    // What ffmpeg said; its exit status is the expected one.
    const auto ffmpeg = [&](std::vector<std::string> args, int status) {
        args.insert(args.begin(), {"90", "pw-v4l2", "ffmpeg", "-hide_banner", "-f", "v4l2"});
        ChildProcess run("timeout", args, session_->environment(), true);
        std::string said = run.readAll(kPatience * 2);
        EXPECT_EQ(run.wait(kPatience), std::optional<int>(status)) << said;
        return said;
    };
    // Listing is all it does, which ffmpeg ends with status 1.
    const std::string listing = ffmpeg({"-list_formats", "all", "-i", "/dev/video0"}, 1);
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        for (const char* format : {" yuv420p :", " nv12 :", " yuyv422 :", " h264 :"}) {
            if (line.find(format) != std::string::npos) {
                lines[format].push_back(line.substr(line.rfind(": ") + 2));
            }
        }
    }
    for (const char* raw : {" yuv420p :", " nv12 :", " yuyv422 :"}) {
        EXPECT_EQ(lines[raw], std::vector<std::string>{"640x480 640x360"}) << raw << "\n"
                                                                           << listing;
    }
    EXPECT_EQ(lines[" h264 :"], std::vector<std::string>{"640x480"}) << listing;

    constexpr int kFrames = 45;
    const fs::path recording = folder_ / "v4l2.mp4";
    const std::string said =
        ffmpeg({"-i", "/dev/video0", "-frames:v", std::to_string(kFrames), "-c:v", "libx264",
                "-preset", "ultrafast", "-y", recording.string()},
               0);
    const auto video = testing::probeVideo(recording);
    ASSERT_TRUE(video) << said;
    EXPECT_EQ(video->width, kWidth);
    EXPECT_EQ(video->height, kHeight);
    EXPECT_EQ(video->decodedFrames, kFrames);
    // As long as the phone took to send them: at a rate four times the phone's it was a quarter.
    EXPECT_NEAR(video->durationSeconds, kFrames / kPhoneRate, 0.2) << said;
    // ffmpeg counts the pictures it recorded twice to keep the rate, when there are any.
    const auto dup = said.rfind("dup=");
    const int duplicates = dup == std::string::npos ? 0 : std::stoi(said.substr(dup + 4));
    EXPECT_LE(duplicates, kFrames / 5) << said;
}

// Consumers that pace themselves by their frames: what they get while the phone is away or
// silent, and when it is back.
constexpr size_t kFrameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

// A raw consumer that has received ten of the phone's pictures.
std::unique_ptr<PipeWireConsumer> ServeEndToEnd::streamingRawConsumer() const {
    auto raw = consumer(rawCaps("I420", kWidth, kHeight), 0);
    for (int i = 0; i < 10; ++i) {
        const auto frame = raw->nextFrame(kFrameSize, kPatience);
        EXPECT_TRUE(frame);
        if (!frame || indexOf(frame->bytes) == -1) {
            ADD_FAILURE() << "frame " << i << " is no picture of the phone's";
            return nullptr;
        }
    }
    return raw;
}

// Waits for the black picture, not the last picture frozen, then takes 45 more black frames,
// which must come at the stream's rate; when the first came.
std::chrono::steady_clock::time_point expectBlackAtThePhoneRate(PipeWireConsumer& raw) {
    bool black = false;
    while (!black) {
        const auto frame = raw.nextFrame(kFrameSize, kPatience);
        if (!frame) {
            ADD_FAILURE() << "no black frame";
            return std::chrono::steady_clock::now();
        }
        black = isBlack(frame->bytes, kWidth, kHeight);
    }
    const auto firstBlack = std::chrono::steady_clock::now();
    constexpr int kBlack = 45;
    for (int i = 0; i < kBlack; ++i) {
        const auto frame = raw.nextFrame(kFrameSize, 2s);
        if (!frame) {
            ADD_FAILURE() << "the black stopped at frame " << i;
            return firstBlack;
        }
        EXPECT_TRUE(isBlack(frame->bytes, kWidth, kHeight)) << "frame " << i << " after the black";
    }
    const double rate =
        kBlack /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - firstBlack).count();
    EXPECT_GT(rate, kPhoneRate * 0.6);
    EXPECT_LT(rate, kPhoneRate * 1.25);
    return firstBlack;
}

// The phone's pictures follow the black with no gap: black until the first of them can be
// shown, then only pictures.
void ServeEndToEnd::expectThePhonePicturesBack(PipeWireConsumer& raw,
                                               std::chrono::steady_clock::time_point since) const {
    auto last = std::chrono::steady_clock::now();
    int pictures = 0;
    while (pictures < 10) {
        const auto frame = raw.nextFrame(kFrameSize, 2s);
        ASSERT_TRUE(frame) << "the consumer stalled while the phone came back";
        EXPECT_LT(frame->arrival - last, 1s) << "a gap between frames";
        last = frame->arrival;
        if (indexOf(frame->bytes) != -1) {
            ++pictures;
            continue;
        }
        ASSERT_EQ(pictures, 0) << "black after the phone's pictures had begun again";
        ASSERT_TRUE(isBlack(frame->bytes, kWidth, kHeight));
        ASSERT_LT(std::chrono::steady_clock::now() - since, kPatience)
            << "the phone's pictures never came back";
    }
}

TEST_F(ServeEndToEnd, ThePhoneGoingAwayTurnsTheConsumersPictureBlackUntilItIsBack) {
    const auto raw = streamingRawConsumer();
    ASSERT_TRUE(raw);
    phone_->terminate();
    const auto firstBlack = expectBlackAtThePhoneRate(*raw);
    // It comes back where it was.
    ASSERT_NO_FATAL_FAILURE(startPhone(endpoint_.substr(endpoint_.rfind(':') + 1)));
    expectThePhonePicturesBack(*raw, firstBlack);
}

// A phone that stops sending with its connection open (stopped by the debugger, say): after a
// couple of seconds without video the consumers get black at the stream's rate, and the phone's
// pictures again once it goes on.
TEST_F(ServeEndToEnd, APhoneSilentMidStreamTurnsTheConsumersPictureBlackUntilItSendsAgain) {
    const auto raw = streamingRawConsumer();
    ASSERT_TRUE(raw);
    struct Resumed {
        ChildProcess& phone;
        ~Resumed() { phone.signal(SIGCONT); }
    } resumeAtTheEnd{*phone_};
    phone_->signal(SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    const auto firstBlack = expectBlackAtThePhoneRate(*raw);
    EXPECT_GE(firstBlack - stopped, 1500ms) << "black before the silence";
    phone_->signal(SIGCONT);
    expectThePhonePicturesBack(*raw, firstBlack);
}

TEST_F(ServeEndToEnd, AfterPipeWireRestartsANewConsumerGetsThePhonePicturesAgain) {
    const size_t frameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    const auto receiveClipPictures = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto raw = consumer(rawCaps("I420", kWidth, kHeight), 10);
        for (int i = 0; i < 10; ++i) {
            const auto frame = raw->nextFrame(frameSize, kPatience);
            ASSERT_TRUE(frame) << "frame " << i;
            EXPECT_NE(indexOf(frame->bytes), -1) << "frame " << i;
        }
    };
    receiveClipPictures("before the restarts");

    // A clean stop as the session ends PipeWire, then a crash.
    const std::pair<const char*, void (testing::PipeWireSession::*)()> restarts[] = {
        {"after a stop", &testing::PipeWireSession::stop},
        {"after a crash", &testing::PipeWireSession::kill},
    };
    for (const auto& [when, stop] : restarts) {
        SCOPED_TRACE(when);
        (session_.get()->*stop)();
        ASSERT_TRUE(session_->start());
        ASSERT_TRUE(waitUntil([&] { return offers("I420", kWidth, kHeight); }, kPatience, 100ms))
            << "the camera did not come back on PipeWire";
        receiveClipPictures(when);
    }
}

}  // namespace
}  // namespace lumivar
