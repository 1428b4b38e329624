// The tests' GStreamer consumers and pw-dump reader against a camera that GStreamer publishes, in
// a session restarted under them, so that a fault of the harness is told apart from one of the
// camera service.
#include "tools/camera/testing/pipewire_consumer.h"

#include <gtest/gtest.h>

#include "platform/testing/wait_until.h"
#include "tools/camera/testing/pipewire_session.h"
#include "tools/camera/testing/required_programs.h"

namespace lumivar::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;
constexpr size_t kFrameSize = 320 * 240 * 3 / 2;

// videotestsrc's picture as a camera node of its own, stopped with SIGTERM (which timeout hands
// on) when it goes.
struct TestCamera {
    explicit TestCamera(const std::vector<std::string>& environment)
        : process("timeout",
                  {"120", "gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!",
                   "video/x-raw,format=I420,width=320,height=240,framerate=30/1", "!",
                   "pipewiresink", "mode=provide",
                   "stream-properties=props,media.class=Video/Source,media.role=Camera,"
                   "node.name=harness-camera,node.description=Harness"},
                  environment) {}
    ~TestCamera() { process.terminate(); }
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;

    ChildProcess process;
};

void expectFramesFromTheCamera(const PipeWireSession& session, const char* when) {
    ASSERT_TRUE(waitUntil(
        [&] { return findVideoSource(dumpPipeWire(session.environment()), "Harness").has_value(); },
        kPatience, 50ms))
        << when;
    PipeWireConsumer consumer(session.environment(), "harness-camera",
                              "video/x-raw,format=I420,width=320,height=240", 10, 60);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(consumer.nextFrame(kFrameSize, kPatience)) << when << ", frame " << i;
    }
    EXPECT_EQ(consumer.readAll(kPatience), "") << when;
    EXPECT_EQ(consumer.wait(kPatience), std::optional<int>(0)) << when;
}

TEST(PipeWireConsumer, ACameraOfOneClientStreamsToAnotherBeforeAndAfterTheDaemonsRestart) {
    ASSERT_NO_FATAL_FAILURE(requireCameraPrograms());
    if (::testing::Test::IsSkipped()) {
        return;
    }
    const auto session = std::make_unique<PipeWireSession>();  // throws when the bus fails
    ASSERT_TRUE(session->start());

    auto camera = std::make_unique<TestCamera>(session->environment());
    expectFramesFromTheCamera(*session, "first start");
    const auto props = findVideoSource(dumpPipeWire(session->environment()), "Harness");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->value("media.role", ""), "Camera");

    session->stop();
    camera.reset();
    EXPECT_TRUE(dumpPipeWire(session->environment()).is_discarded());
    ASSERT_TRUE(session->start());
    const TestCamera again(session->environment());
    expectFramesFromTheCamera(*session, "after the restart");
}

}  // namespace
}  // namespace lumivar::testing
