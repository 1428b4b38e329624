// The camera nodes under a private PipeWire session, read by real PipeWire clients: pw-dump for
// what the node shows, gst-launch-1.0's pipewiresrc for what consumers negotiate and receive.
#include "tools/camera/pipewire/pipewire_cameras.h"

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
#include "tools/camera/pipewire/pipewire_formats.h"
#include "tools/camera/testing/pipewire_session.h"

namespace lumivar {
namespace {

using testing::ChildProcess;
using ::testing::HasSubstr;
using testing::PipeWireSession;
using testing::waitUntil;
using Encoding = NodeFormat::Encoding;

// Matches the 30 seconds that consumer() gives timeout, so a hung consumer ends at about the time
// the feeding loop gives up on it.
constexpr auto kConsumerDeadline = std::chrono::seconds(30);

// Keeps the node's callbacks in order of arrival. The mutex lets them come from another thread
// than the one reading, and the getters return copies so that a test can go through a list while
// more callbacks arrive.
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

// Collects report lines from whichever thread sends them. The function from sink() points back at
// this object, so the object must outlive the cameras it was given to; as a fixture member it
// does, since the cameras are locals of the test body.
class Lines {
  public:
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
    for (size_t i = 0; i < frame.size(); ++i) {
        // Example: in frame 3, byte 10 holds 13 and byte 250 holds 253 mod 251 = 2. As 251 is not
        // a divisor of the usual row lengths, a frame shifted by whole rows does not look the
        // same.
        frame[i] = static_cast<uint8_t>((count + i) % 251);
    }
    // The count goes in last, over the first four bytes of the pattern; the min keeps the copy
    // inside a frame shorter than that.
    std::memcpy(frame.data(), &count, std::min<size_t>(sizeof count, frame.size()));
}

// The count a frame carries, or none when a byte after it does not fit the pattern. The frame must
// hold at least four bytes, which checkFrames ensures by its size check.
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

// A file that cannot be opened reads as empty, which checkFrames then reports as zero frames.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const NodeProperties kProperties{"lumivar-test-camera", "Lumivar Test Phone", "Test Phone", 500};

// The two I420 entries differ in size and rate, so a consumer's width and height decide between
// them, not the encoding alone.
std::vector<NodeFormat> smallFormats() {
    return {{Encoding::i420, 64, 48, 30, 1},
            {Encoding::nv12, 64, 48, 30, 1},
            {Encoding::yuy2, 64, 48, 30, 1},
            {Encoding::i420, 32, 16, 15, 1},
            {Encoding::h264, 64, 48, 30, 1}};
}

class PipeWireCamerasTest : public ::testing::Test {
  protected:
    // Prepares the session's environment but does not start PipeWire, because one test needs to
    // begin without it; the others call startSession() first.
    void SetUp() override {
        if (const auto missing = PipeWireSession::missingProgram()) {
            GTEST_SKIP() << *missing << " is not installed: no PipeWire session to test in";
        }
        session_.emplace();
        session_->useInThisProcess();
    }

    void startSession() { ASSERT_TRUE(session_->start()) << "PipeWire did not come up"; }

    std::string dump() const {
        // A pw-dump that fails or times out gives empty text, so nodeVisible() just polls again.
        return session_->run({"pw-dump"}, std::chrono::seconds(10)).value_or("");
    }
    bool nodeVisible() const {
        return waitUntil([&] { return dump().find(kProperties.name) != std::string::npos; },
                         std::chrono::seconds(20), std::chrono::milliseconds(100));
    }

    // gst-launch-1.0 reading num buffers from the node through caps into a file.
    ChildProcess consumer(const std::string& caps, int buffers,
                          const std::filesystem::path& into) const {
        // timeout ends a pipeline that hangs with status 124, which the refusal test tells apart
        // from gst-launch's own error status.
        return ChildProcess(
            "timeout",
            {"30", "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + kProperties.name,
             "num-buffers=" + std::to_string(buffers), "!", caps, "!", "filesink",
             "location=" + into.string()},
            session_->environment(), true);
    }

    // Pushes numbered frames until every consumer has ended; their exit statuses. Notes the most
    // consumers the node counted meanwhile.
    std::vector<std::optional<int>> feedUntilAllEnd(CameraNode& node,
                                                    const std::vector<ChildProcess*>& consumers) {
        // A status without a value means still running. One that is left so at the end means the
        // deadline passed, and it compares unequal to 0 in the tests.
        std::vector<std::optional<int>> statuses(consumers.size());
        const auto running = [&] {
            return std::any_of(statuses.begin(), statuses.end(),
                               [](const auto& status) { return !status.has_value(); });
        };
        const auto deadline = std::chrono::steady_clock::now() + kConsumerDeadline;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            for (size_t i = 0; i < consumers.size(); ++i) {
                if (!statuses[i]) {
                    // The short wait also paces the pushes: three running consumers put about 6 ms
                    // between frames, one about 2 ms.
                    statuses[i] = consumers[i]->wait(std::chrono::milliseconds(2));
                }
            }
            // Sampled once per round over the whole test, so it shows how many consumers
            // overlapped, not how many there were in total.
            mostConsumers_ = std::max(mostConsumers_, node.consumers());
            pushFrame(node);
        }
        return statuses;
    }
    std::optional<int> feedUntilDone(CameraNode& node, ChildProcess& consumer) {
        return feedUntilAllEnd(node, {&consumer}).front();
    }

    // One numbered frame in the negotiated format, when there is one.
    void pushFrame(CameraNode& node) {
        const auto format = node.negotiated();
        if (!format) {
            return;
        }
        // The size is worked out for the number the frame will get, pushed_ + 1, since an H.264
        // size follows from the count. The writer below must therefore raise pushed_ by exactly
        // one.
        const size_t bytes = frameSize(*format, pushed_ + 1);
        node.push([&](std::span<uint8_t> buffer) {
            // Returning 0 writes nothing and leaves pushed_ alone, so the next attempt reuses the
            // same number and size.
            if (buffer.size() < bytes) {
                return size_t{0};
            }
            fillFrame(buffer.first(bytes), ++pushed_);
            return bytes;
        });
    }

    // Frames of a raw format fill its layout; H.264 access units vary in size, as they do.
    static size_t frameSize(const NodeFormat& format, uint32_t count) {
        if (format.encoding != Encoding::h264) {
            return frameBytes(format);
        }
        // Frame 1 has 64 + 7919 = 7983 bytes and frame 3 has 64 + 23757 mod 20000 = 3821. The
        // sizes stay between 64 and 20063, so the four-byte count fits, and a reader can work the
        // size out again from the count.
        return 64 + (count * 7919U) % 20000;
    }

    // The frames a consumer wrote, checked whole and in order; their count.
    static size_t checkFrames(const std::string& bytes, const NodeFormat& format) {
        std::optional<uint32_t> previous;
        size_t frames = 0;
        // frames goes up only after a frame has passed all checks, so an early return gives the
        // number of whole frames before the bad one.
        for (size_t at = 0; at < bytes.size(); ++frames) {
            uint32_t count = 0;
            if (bytes.size() - at < sizeof count) {
                ADD_FAILURE() << "a cut frame at byte " << at;
                return frames;
            }
            // The file has no separators: the count is read first, the frame's size follows from
            // it, and that size leads to the next frame.
            std::memcpy(&count, bytes.data() + at, sizeof count);
            const size_t size = frameSize(format, count);
            // The length is compared first, so frameCount never reads past the end of the file's
            // bytes.
            if (bytes.size() - at < size ||
                frameCount({reinterpret_cast<const uint8_t*>(bytes.data()) + at, size}) != count) {
                ADD_FAILURE() << "the frame at byte " << at << " is not one pushed frame";
                return frames;
            }
            if (previous) {
                // Greater, not greater by one: a consumer may join late or miss frames, but a
                // repeated or reordered frame fails.
                EXPECT_GT(count, *previous);
            }
            previous = count;
            at += size;
        }
        return frames;
    }

    std::optional<PipeWireSession> session_;
    int mostConsumers_ = 0;
    // Runs on across the consumers of one test, so a later consumer's frames do not start at 1
    // again.
    uint32_t pushed_ = 0;
    // The node borrows this listener. Nodes are locals of the test body and are gone before the
    // fixture's members are destroyed.
    RecordingListener listener_;
    Lines lines_;
};

TEST_F(PipeWireCamerasTest, NodeShowsTheCameraPropertiesAndEveryFormat) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    EXPECT_TRUE(cameras->isConnected());
    const std::string json = dump();
    // The texts must match pw-dump's JSON to the letter, including the space after the colon; the
    // last four values come from kProperties.
    for (const char* property :
         {R"("media.class": "Video/Source")", R"("media.role": "Camera")",
          R"("media.type": "Video")", R"("media.category": "Capture")",
          R"("node.name": "lumivar-test-camera")", R"("node.description": "Lumivar Test Phone")",
          R"("node.nick": "Test Phone")", R"("device.form-factor": "webcam")",
          R"("priority.session": 500)"}) {
        EXPECT_THAT(json, HasSubstr(property));
    }
    // The raw encodings show as a video format, while H.264 has none and is recognised by its
    // media subtype.
    for (const char* format : {R"("format": "I420")", R"("format": "NV12")", R"("format": "YUY2")",
                               R"("mediaSubtype": "h264")"}) {
        EXPECT_THAT(json, HasSubstr(format));
    }
    EXPECT_EQ(lines_.countWith("connected to PipeWire"), 1U);
}

// The caps a consumer asks for and the format the node should report as negotiated for them.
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
        // gtest evaluates the streamed readAll only when the assertion fails, so a passing round
        // does not wait for the consumer's output.
        ASSERT_EQ(feedUntilDone(*node, gst), 0) << gst.readAll(std::chrono::seconds(1));
        const std::string bytes = readFile(file);
        // The exact size catches padding or extra data after the last frame, and checkFrames then
        // checks content and order.
        EXPECT_EQ(bytes.size(), frameBytes(row.format) * kFrames);
        EXPECT_EQ(checkFrames(bytes, row.format), kFrames);
        EXPECT_THAT(listener_.formats(), ::testing::Contains(std::optional(row.format)));
        // The node has to be idle before the next round asks for another format, because a
        // streaming node keeps the one it has. The wait also puts the stop on record before the
        // next start.
        ASSERT_TRUE(waitUntil([&] { return !listener_.streaming().back(); }))
            << "the last consumer left but the node still streams";
    }
    // Four rounds, each one start and one stop.
    EXPECT_EQ(listener_.streaming(),
              (std::vector<bool>{true, false, true, false, true, false, true, false}));
    // At least, not exactly: frames are pushed until the consumer has exited, so more than the 4 *
    // 5 = 20 it writes may be served.
    EXPECT_GE(node->framesServed(), 4U * kFrames);
    EXPECT_EQ(mostConsumers_, 1);
    // The count follows the removal of links, which is announced apart from the streaming change,
    // so it may reach zero a little later.
    EXPECT_TRUE(waitUntil([&] { return node->consumers() == 0; }));
}

TEST_F(PipeWireCamerasTest, H264ConsumersGetEveryAccessUnitWithItsOwnSize) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    constexpr int kUnits = 12;
    const auto file = session_->runtimeFolder() / "units";
    // With alignment=au one buffer carries one access unit, so num-buffers counts pushed units.
    auto gst = consumer("video/x-h264,stream-format=byte-stream,alignment=au", kUnits, file);
    ASSERT_EQ(feedUntilDone(*node, gst), 0) << gst.readAll(std::chrono::seconds(1));
    const NodeFormat h264{Encoding::h264, 64, 48, 30, 1};
    EXPECT_THAT(listener_.formats(), ::testing::Contains(std::optional(h264)));
    // One unit delivered with a wrong size would put the reader at the wrong place for the next
    // count, so this also checks the sizes.
    EXPECT_EQ(checkFrames(readFile(file), h264), kUnits);
}

}  // namespace
}  // namespace lumivar

namespace lumivar {
namespace {

// Consumers of one format share each buffer: all of them get every frame.
TEST_F(PipeWireCamerasTest, ConsumersOfTheSameFormatEachGetEveryFrame) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    constexpr int kFrames = 20;
    const char* caps = "video/x-raw,format=I420,width=64,height=48";
    const NodeFormat i420{Encoding::i420, 64, 48, 30, 1};
    std::vector<ChildProcess> consumers;
    for (int i = 0; i < 3; ++i) {
        consumers.push_back(
            consumer(caps, kFrames, session_->runtimeFolder() / ("frames" + std::to_string(i))));
    }
    std::vector<ChildProcess*> all;
    // Pointers are taken only once the vector has stopped growing, as push_back may move its
    // elements.
    for (auto& each : consumers) {
        all.push_back(&each);
    }
    const auto statuses = feedUntilAllEnd(*node, all);
    for (size_t i = 0; i < consumers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i], 0) << consumers[i].readAll(std::chrono::seconds(1));
        EXPECT_EQ(
            checkFrames(readFile(session_->runtimeFolder() / ("frames" + std::to_string(i))), i420),
            static_cast<size_t>(kFrames));
    }
    // All three must have been linked at the same moment; had they run one after another, the most
    // seen would be 1.
    EXPECT_EQ(mostConsumers_, 3);
    EXPECT_TRUE(waitUntil([&] { return node->consumers() == 0 && !listener_.streaming().back(); }));
}

// One stream has one format at a time: a consumer that asks for another one while the first
// streams is refused (it ends with an error, it does not wait), and the first is not disturbed.
TEST_F(PipeWireCamerasTest, AConsumerOfAnotherFormatIsRefusedWhileTheFirstStreams) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    const NodeFormat i420{Encoding::i420, 64, 48, 30, 1};
    // 200 frames keep the first consumer busy long enough for the second to start and be refused
    // while the stream still runs.
    auto first = consumer("video/x-raw,format=I420,width=64,height=48", 200,
                          session_->runtimeFolder() / "first");
    // The condition pushes a frame at each poll, so the first consumer is already being fed while
    // the test waits for its format.
    ASSERT_TRUE(waitUntil([&] {
        pushFrame(*node);
        return node->negotiated() == i420 && !listener_.streaming().empty();
    }));
    auto second = consumer("video/x-raw,format=NV12,width=64,height=48", 5,
                           session_->runtimeFolder() / "second");
    const auto statuses = feedUntilAllEnd(*node, {&first, &second});
    EXPECT_EQ(statuses[0], 0) << first.readAll(std::chrono::seconds(1));
    // Checked before the value is read: without a status the second consumer was still running at
    // the deadline.
    ASSERT_TRUE(statuses[1].has_value());
    EXPECT_NE(*statuses[1], 0);
    EXPECT_NE(*statuses[1], 124) << "the second consumer waited until timeout ended it";
    EXPECT_EQ(checkFrames(readFile(session_->runtimeFolder() / "first"), i420), 200U);
    // The refused consumer changed nothing; the idle node gives its format up afterwards.
    const auto formats = listener_.formats();
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats.front(), i420);
    // An empty entry is the format being given up; NV12 anywhere in the list would mean the
    // refused consumer had got through.
    for (const auto& format : formats) {
        EXPECT_TRUE(format == i420 || !format) << ::testing::PrintToString(formats);
    }
}

// PipeWire ended two ways: stopped as a session ends it, and killed as a crash would.
TEST_F(PipeWireCamerasTest, NodesComeBackWhenPipeWireRestartsAndServeNewConsumers) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    // Pointers to member functions let both endings run through the same steps.
    const std::pair<const char*, void (PipeWireSession::*)()> endings[] = {
        {"stopped", &PipeWireSession::stop},
        {"killed", &PipeWireSession::kill},
    };
    size_t restarts = 0;
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        (*session_.*end)();
        // The loss must be noticed before the session starts again, so that what follows is a new
        // connection and is counted as one.
        ASSERT_TRUE(waitUntil([&] { return !cameras->isConnected(); }));
        startSession();
        ++restarts;
        ASSERT_TRUE(nodeVisible());
        const auto file = session_->runtimeFolder() / "frames";
        auto gst = consumer("video/x-raw,format=NV12,width=64,height=48", 3, file);
        ASSERT_EQ(feedUntilDone(*node, gst), 0) << gst.readAll(std::chrono::seconds(1));
        EXPECT_EQ(checkFrames(readFile(file), {Encoding::nv12, 64, 48, 30, 1}), 3U);
    }
    // Two endings give two lost lines and, with the first connection, three connected lines.
    EXPECT_EQ(lines_.countWith("lost the connection to PipeWire"), restarts);
    EXPECT_EQ(lines_.countWith("connected to PipeWire"), restarts + 1);
    // After a loss the failed attempts stay quiet, because the lost line has already told of the
    // outage.
    EXPECT_EQ(lines_.countWith("not running"), 0U) << "a lost connection was reported twice";
}

TEST_F(PipeWireCamerasTest, WithoutPipeWireAtStartItSaysSoOnceAndPublishesWhenItComes) {
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    // With no format negotiated there is no buffer to write to, so the push returns false and
    // counts as a drop.
    EXPECT_FALSE(node->push([](std::span<uint8_t>) { return size_t{1}; }));
    EXPECT_EQ(node->framesDropped(), 1U);
    ASSERT_TRUE(waitUntil([&] { return lines_.countWith("not running") == 1; }));
    // Long enough for several attempts (100, 200, 400 ms apart): none may add a line.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    startSession();
    ASSERT_TRUE(nodeVisible());
    EXPECT_TRUE(waitUntil([&] { return lines_.countWith("connected to PipeWire") == 1; }));
    // Exactly two lines in all: one for PipeWire missing and one for the connection.
    EXPECT_EQ(lines_.all().size(), 2U) << ::testing::PrintToString(lines_.all());
}

TEST_F(PipeWireCamerasTest, GoesAwayFromPipeWireWithTheLastReference) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    // The connection keeps plain pointers to its nodes, so this reference is the one that keeps
    // the node alive.
    node.reset();
    EXPECT_TRUE(waitUntil([&] { return dump().find(kProperties.name) == std::string::npos; }));
    // No consumer ever linked, so no format was negotiated, and taking the node away must not
    // announce one.
    EXPECT_TRUE(listener_.formats().empty());
}

TEST_F(PipeWireCamerasTest, NewFormatsReplaceTheOfferedOnes) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, {{Encoding::i420, 64, 48, 30, 1}}, listener_);
    ASSERT_TRUE(nodeVisible());
    node->setFormats({{Encoding::yuy2, 96, 64, 30, 1}});
    const auto file = session_->runtimeFolder() / "frames";
    // YUY2 at 96x64 is only in the new list, so this consumer can succeed only if setFormats took
    // effect.
    auto gst = consumer("video/x-raw,format=YUY2,width=96,height=64", 2, file);
    ASSERT_EQ(feedUntilDone(*node, gst), 0) << gst.readAll(std::chrono::seconds(1));
    EXPECT_EQ(checkFrames(readFile(file), {Encoding::yuy2, 96, 64, 30, 1}), 2U);
}

// A consumer whose pipeline is stuck holds the buffers it was given and takes no more.
TEST_F(PipeWireCamerasTest, AConsumerThatTakesNoBuffersMakesPushDropNotWait) {
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    // identity's sleep-time is in microseconds: 60000000 is 60 seconds per buffer, longer than the
    // 30 seconds timeout allows, so the pipeline never moves on by itself.
    ChildProcess stuck(
        "timeout",
        {"30", "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + kProperties.name, "!",
         "video/x-raw,format=I420,width=64,height=48", "!", "identity", "sleep-time=60000000", "!",
         "fakesink"},
        session_->environment(), true);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Nothing is pushed during this wait, because the counters checked at the end must
            // cover the 300 pushes below and no others.
            return node->negotiated().has_value() && listener_.streaming() == std::vector{true};
        },
        std::chrono::seconds(20)));
    // Counts how many pushes the node accepted. The 2 ms pause spreads 150 pushes over at least
    // 300 ms, enough time for buffers to come back if they were going to.
    const auto pushSome = [&](int pushes) {
        int accepted = 0;
        for (int i = 0; i < pushes; ++i) {
            const bool sent = node->push([](std::span<uint8_t> buffer) {
                std::fill(buffer.begin(), buffer.end(), uint8_t{0x80});
                return buffer.size();
            });
            accepted += sent ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return accepted;
    };
    // The first pushes fill the stream's few buffers (and the one the consumer is stuck on goes
    // back); once they are held, every push drops.
    const int first = pushSome(150);
    EXPECT_LE(first, 20);
    EXPECT_EQ(pushSome(150), 0);
    EXPECT_EQ(node->framesServed(), static_cast<uint64_t>(first));
    // Each push is either served or dropped: if 8 of the first 150 were accepted, the node shows 8
    // served and 292 dropped.
    EXPECT_EQ(node->framesDropped(), static_cast<uint64_t>(300 - first));
    // timeout hands SIGTERM on; a SIGKILL would leave the stuck consumer sleeping, orphaned.
    stuck.terminate();
}

// A limit of a node with one output port: PipeWire hands every consumer of the port the same
// buffers, and a buffer comes back only when all of them are done with it, so a consumer that
// holds its buffers (here pipewiresrc queueing them behind a stuck element) starves the others on
// the node; the node drops and never waits (the test above). Isolating consumers needs a port per
// consumer; the case stays here for when there is one.
TEST_F(PipeWireCamerasTest, AConsumerThatTakesNoBuffersLeavesTheOthersTheirFrames) {
    // GTEST_SKIP returns from the test body, so the steps below are compiled but do not run.
    GTEST_SKIP() << "a camera node has one output port, whose consumers share its buffers: one "
                    "that holds them starves the others until each consumer has a port";
    startSession();
    auto cameras = PipeWireCameras::start(lines_.sink());
    auto node = cameras->addNode(kProperties, smallFormats(), listener_);
    ASSERT_TRUE(nodeVisible());
    const char* caps = "video/x-raw,format=I420,width=64,height=48";
    // 60 seconds here, not 30, so that the stuck consumer outlasts the healthy one's whole run.
    ChildProcess stuck(
        "timeout",
        {"60", "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + kProperties.name, "!",
         caps, "!", "identity", "sleep-time=60000000", "!", "fakesink"},
        session_->environment(), true);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Unlike the test above, this wait may push frames, as no exact counters are checked
            // afterwards.
            pushFrame(*node);
            return node->negotiated().has_value() && listener_.streaming() == std::vector{true};
        },
        std::chrono::seconds(20)));
    for (int i = 0; i < 100; ++i) {  // the stuck one holds what it can
        pushFrame(*node);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    constexpr int kFrames = 100;
    auto healthy = consumer(caps, kFrames, session_->runtimeFolder() / "healthy");
    const auto statuses = feedUntilAllEnd(*node, {&healthy});
    EXPECT_EQ(statuses[0], 0) << healthy.readAll(std::chrono::seconds(1));
    EXPECT_EQ(checkFrames(readFile(session_->runtimeFolder() / "healthy"),
                          NodeFormat{Encoding::i420, 64, 48, 30, 1}),
              static_cast<size_t>(kFrames));
    stuck.terminate();
}

}  // namespace
}  // namespace lumivar
