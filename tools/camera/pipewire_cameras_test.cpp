// The camera nodes under a private PipeWire session, read by real PipeWire clients: pw-dump for
// what the node shows, gst-launch-1.0's pipewiresrc for what consumers negotiate and receive.
#include "tools/camera/pipewire_cameras.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/wait_until.h"
#include "tools/camera/pipewire_formats.h"
#include "tools/camera/testing/pipewire_session.h"

namespace lumivar {
namespace {

using testing::ChildProcess;
using ::testing::HasSubstr;
using testing::PipeWireSession;
using testing::waitUntil;
using Encoding = NodeFormat::Encoding;

// Bounds feedUntilDone. The consumer's own timeout command uses the same 30 seconds, so a stuck
// consumer ends either with a non-zero status or with no status at all, and the two limits should
// change together.
constexpr auto kConsumerDeadline = std::chrono::seconds(30);

// Keeps the node's callbacks in the order they came. The getters return copies made under the
// lock, so a test can read them while callbacks arrive on another thread.
class RecordingListener final : public CameraNodeListener {
  public:
    void streamingChanged(bool streaming) override {
        std::lock_guard lock(mutex_);
        streaming_.push_back(streaming);
    }
    void formatChanged(std::optional<NodeFormat> format) override {
        std::lock_guard lock(mutex_);
        formats_.push_back(format);
    }
    std::vector<bool> streaming() const {
        std::lock_guard lock(mutex_);
        return streaming_;
    }
    std::vector<std::optional<NodeFormat>> formats() const {
        std::lock_guard lock(mutex_);
        return formats_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<bool> streaming_;
    std::vector<std::optional<NodeFormat>> formats_;
};

class Lines {
  public:
    // The function holds a pointer to this object, so the Lines must outlive whatever was given
    // the sink.
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts lines, not occurrences: a line holding the text twice counts once.
    size_t countWith(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A frame whose every byte says which frame it is and where it sits: the first four bytes count
// frames, byte i holds (count + i) mod 251, so a shifted, cut or mixed frame shows.
void fillFrame(std::span<uint8_t> frame, uint32_t count) {
    // 251 fits in a byte and is not a multiple of a power-of-two row length, so rows that slipped
    // by 64 bytes do not look alike. With count 3, byte 4 holds 7 and byte 248 holds 0.
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>((count + i) % 251);
    }
    // Written after the pattern because it replaces the first four bytes; the min keeps the copy
    // inside a frame shorter than the counter.
    std::memcpy(frame.data(), &count, std::min<size_t>(sizeof count, frame.size()));
}

// Reverses fillFrame: takes the counter from the first four bytes, then checks every later byte
// against it, so a frame pieced together from two pushes gives nullopt. The frame must hold at
// least four bytes.
std::optional<uint32_t> frameCount(std::span<const uint8_t> frame) {
    uint32_t count = 0;
    std::memcpy(&count, frame.data(), sizeof count);
    for (size_t i = sizeof count; i < frame.size(); ++i) {
        if (frame[i] != static_cast<uint8_t>((count + i) % 251)) {
            return std::nullopt;
        }
    }
    return count;
}

// A file that cannot be opened reads as an empty string, which the caller's size check then
// reports.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first test repeats these values as JSON text, and consumer() finds its target by the name,
// so a change here needs the same change there.
const NodeProperties kProperties{"lumivar-test-camera", "Lumivar Test Phone", "Test Phone", 500};

// The raw entries differ from each other in encoding or in size, so the caps of each raw test case
// fit just one of them.
std::vector<NodeFormat> smallFormats() {
    return {{Encoding::i420, 64, 48, 30, 1},
            {Encoding::nv12, 64, 48, 30, 1},
            {Encoding::yuy2, 64, 48, 30, 1},
            {Encoding::i420, 32, 16, 15, 1},
            {Encoding::h264, 64, 48, 30, 1}};
}

class PipeWireCamerasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp at once and the test body does not run, so the empty session_ is
        // not used.
        if (const auto missing = PipeWireSession::missingProgram()) {
            GTEST_SKIP() << *missing << " is not installed: no PipeWire session to test in";
        }
        session_.emplace();
        session_->useInThisProcess();
    }

    void startSession() { ASSERT_TRUE(session_->start()) << "PipeWire did not come up"; }

    std::string dump() const {
        // A run without a result becomes empty text, which nodeVisible takes as "not there yet"
        // and polls again.
        return session_->run({"pw-dump"}, std::chrono::seconds(10)).value_or("");
    }
    bool nodeVisible() const {
        return waitUntil([&] { return dump().find(kProperties.name) != std::string::npos; },
                         std::chrono::seconds(20), std::chrono::milliseconds(100));
    }

    // gst-launch-1.0 reading num buffers from the node through caps into a file.
    ChildProcess consumer(const std::string& caps, int buffers,
                          const std::filesystem::path& into) const {
        // num-buffers makes the source end the stream by itself, so gst-launch-1.0 exits with 0
        // and the file holds just those buffers; timeout stops a pipeline that never gets them.
        return ChildProcess(
            "timeout",
            {"30", "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + kProperties.name,
             "num-buffers=" + std::to_string(buffers), "!", caps, "!", "filesink",
             "location=" + into.string()},
            session_->environment(), true);
    }

    // Pushes numbered frames until the consumer ends; the exit status.
    std::optional<int> feedUntilDone(CameraNode& node, ChildProcess& consumer) {
        uint32_t count = 0;
        const auto deadline = std::chrono::steady_clock::now() + kConsumerDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            // This wait both notices the consumer's end and paces the loop, including the rounds
            // where no format is negotiated yet.
            if (auto status = consumer.wait(std::chrono::milliseconds(5))) {
                return status;
            }
            const auto format = node.negotiated();
            if (!format) {
                continue;
            }
            const size_t bytes = frameBytes(*format);
            node.push([&](std::span<uint8_t> buffer) {
                // The size was worked out before the push, so the buffer is checked against it
                // here. The counter rises only when a frame is really written, and the first frame
                // of each call is number 1.
                if (buffer.size() < bytes) {
                    return size_t{0};
                }
                fillFrame(buffer.first(bytes), ++count);
                return bytes;
            });
        }
        return std::nullopt;
    }

    // Empty until SetUp has found the programs. The tests keep their cameras and nodes as locals,
    // so those go before the session, listener and lines they use.
    std::optional<PipeWireSession> session_;
    RecordingListener listener_;
    Lines lines_;
};

TEST_F(PipeWireCamerasTest, NodeShowsTheCameraPropertiesAndEveryFormat) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    EXPECT_TRUE(cameras->isConnected());
    // The properties are matched as text, so the expected strings depend on pw-dump's spacing
    // after the colon as well as on the values.
    const std::string json = dump();
    for (const char* property :
         {R"("media.class": "Video/Source")", R"("media.role": "Camera")",
          R"("media.type": "Video")", R"("media.category": "Capture")",
          R"("node.name": "lumivar-test-camera")", R"("node.description": "Lumivar Test Phone")",
          R"("node.nick": "Test Phone")", R"("device.form-factor": "webcam")",
          R"("priority.session": 500)"}) {
        EXPECT_THAT(json, HasSubstr(property));
    }
    for (const char* format : {R"("format": "I420")", R"("format": "NV12")", R"("format": "YUY2")",
                               R"("mediaSubtype": "h264")"}) {
        EXPECT_THAT(json, HasSubstr(format));
    }
    EXPECT_EQ(lines_.countWith("connected to PipeWire"), 1U);
}

// The caps and the format must describe the same picture, since the format gives the expected
// frame size.
struct RawCase {
    const char* caps;
    NodeFormat format;
};

TEST_F(PipeWireCamerasTest, RawConsumersGetWholeFramesInTheFormatTheyAskFor) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    const RawCase cases[] = {
        {"video/x-raw,format=I420,width=64,height=48", {Encoding::i420, 64, 48, 30, 1}},
        {"video/x-raw,format=NV12,width=64,height=48", {Encoding::nv12, 64, 48, 30, 1}},
        {"video/x-raw,format=YUY2,width=64,height=48", {Encoding::yuy2, 64, 48, 30, 1}},
        {"video/x-raw,format=I420,width=32,height=16", {Encoding::i420, 32, 16, 15, 1}},
    };
    constexpr int kFrames = 5;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.caps);
        const auto file = session_->runtimeFolder() / "frames";
        auto gst = consumer(row.caps, kFrames, file);
        // A missing status does not equal 0, so running into the deadline fails here too and
        // prints what the consumer said.
        ASSERT_EQ(feedUntilDone(*node, gst), 0) << gst.readAll(std::chrono::seconds(1));
        const std::string bytes = readFile(file);
        const size_t frame = frameBytes(row.format);
        // For I420 at 64x48 without row padding a frame is 64 * 48 * 3 / 2 = 4608 bytes, so five
        // make 23040.
        ASSERT_EQ(bytes.size(), frame * kFrames);
        std::optional<uint32_t> previous;
        for (size_t at = 0; at < bytes.size(); at += frame) {
            const auto count =
                frameCount({reinterpret_cast<const uint8_t*>(bytes.data()) + at, frame});
            ASSERT_TRUE(count) << "frame at byte " << at << " is not one pushed frame";
            if (previous) {
                // Gaps are fine, as frames may be pushed faster than the consumer takes them; a
                // repeated or reordered frame is not.
                EXPECT_GT(*count, *previous);
            }
            previous = count;
        }
        // The listener is shared by all the rows and keeps earlier formats, so this looks for the
        // row's format anywhere in the list.
        EXPECT_THAT(listener_.formats(), ::testing::Contains(std::optional(row.format)));
        // The next consumer must not join before this one has left, or the node would not stop in
        // between and the true and false pairs checked below would merge.
        ASSERT_TRUE(waitUntil([&] { return !listener_.streaming().back(); }))
            << "the last consumer left but the node still streams";
    }
    EXPECT_EQ(listener_.streaming(),
              (std::vector<bool>{true, false, true, false, true, false, true, false}));
    // Four rows of five frames each: at least 20.
    EXPECT_GE(node->framesServed(), 4U * kFrames);
}

}  // namespace
}  // namespace lumivar
