// The service against the fake plug-in and fake PipeWire nodes: a node per device with its
// names, the phone asked for video only while a consumer streams, the phone's size offered once
// known, frames served at the negotiated format, and the figures kept.
#include "tools/camera/camera_service.h"

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "tools/camera/node_naming.h"
#include "tools/camera/testing/fake_camera.h"
#include "tools/camera/testing/fake_nodes.h"
#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using Encoding = NodeFormat::Encoding;
using testing::waitUntil;

// True for an exact match of encoding, size and rate. The list is kept in a local so that begin
// and end belong to the same one.
bool offers(const testing::FakeNode& node, const NodeFormat& format) {
    const auto formats = node.formats();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// One fake device behind a started host, with the service running over fake nodes. The service
// gets a bare pointer to the host and a reference to cameras_, so both are declared before
// service_ and outlive it.
class CameraServiceTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body but not TearDown, which therefore has to cope with
    // a service that was never started.
    void SetUp() override {
        fake_ = testing::loadFakeCamera(folder_, LUMIVAR_FIXTURE_PLUGIN);
        ASSERT_NE(fake_.enqueue, nullptr);
        auto started = PluginHost::start(fake_.plugin);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PluginHost>>(started))
            << std::get<std::string>(started);
        host_ = std::move(std::get<std::unique_ptr<PluginHost>>(started));
        // The callback appends under mutex_, so lines may come from a thread other than the
        // test's.
        service_ = CameraService::start({host_.get()}, cameras_, [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        // Waited for before front(), which must not be called on an empty list.
        ASSERT_TRUE(cameras_.waitForNodes(1));
        node_ = cameras_.nodes().front();
    }
    // The service is stopped here, not left to its destructor: its callback uses mutex_ and
    // lines_, which are declared after service_ and so are destroyed before it.
    void TearDown() override {
        node_.reset();
        if (service_) {
            service_->stop();
        }
    }
    // A failed ASSERT leaves just this helper; the test that called it goes on with the failure
    // recorded.
    void enqueue(const std::vector<CFRef<CMSampleBufferRef>>& samples) {
        for (const auto& sample : samples) {
            ASSERT_EQ(fake_.enqueue(sample.get()), noErr);
        }
    }

    const lumivar::testing::TemporaryFolder temporary_{"lumivar-service"};
    const fs::path folder_ = temporary_.path();
    testing::FakeCamera fake_;
    std::unique_ptr<PluginHost> host_;
    testing::FakeCameras cameras_;
    std::unique_ptr<CameraService> service_;
    std::shared_ptr<testing::FakeNode> node_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    Decoder decoder_;
};

TEST_F(CameraServiceTest, TheDeviceBecomesOneNodeNamedForItAndRankedBelowWebcams) {
    const DeviceDescription device = describeDevice(*host_, host_->devices().front());
    EXPECT_EQ(node_->properties().name, nodeNameFor(device.uid, device.id));
    EXPECT_EQ(node_->properties().description, "Fake camera");
    EXPECT_EQ(node_->properties().prioritySession, kPrioritySession);
    EXPECT_EQ(cameras_.nodes().size(), 1u);
    // The fake publishes rates and no size: raw formats at a size of the service's own, at the
    // one rate it is taken to send at (its fastest).
    EXPECT_TRUE(offers(*node_, {Encoding::i420, 1280, 720, 30, 1}));
    EXPECT_TRUE(offers(*node_, {Encoding::yuy2, 1280, 720, 30, 1}));
    EXPECT_FALSE(offers(*node_, {Encoding::yuy2, 1280, 720, 15, 1}));
    EXPECT_FALSE(fake_.running()) << "no consumer, no video from the phone";
}

TEST_F(CameraServiceTest, ThePhoneSendsOnlyWhileAConsumerStreams) {
    node_->negotiate(NodeFormat{Encoding::i420, 160, 120, 30, 1});
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    // The count goes 1, 2, 1 and then 0: just the last step, to no consumer at all, may stop the
    // phone.
    node_->setConsumers(2);
    node_->setConsumers(1);
    EXPECT_TRUE(fake_.running()) << "a consumer leaving while another stays stops nothing";
    node_->setConsumers(0);
    ASSERT_TRUE(waitUntil([&] { return !fake_.running(); }));
    node_->setConsumers(1);
    EXPECT_TRUE(waitUntil([&] { return fake_.running(); })) << "and again for the next consumer";
}

TEST_F(CameraServiceTest, ThePhonesSizeIsOfferedOnceKnownAndFramesAreServedAtTheNegotiatedOne) {
    EXPECT_FALSE(offers(*node_, {Encoding::h264, 320, 240, 30, 1}));
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    const auto samples = codedSamples(testing::clip(320, 240, 4), decoder_);
    // One sample is enough to make the size known. No format is negotiated yet, so this sample is
    // not among the frames served.
    enqueue({samples[0]});
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, {Encoding::h264, 320, 240, 30, 1}); }));
    EXPECT_TRUE(offers(*node_, {Encoding::yuy2, 320, 240, 30, 1}));

    const NodeFormat format{Encoding::nv12, 320, 240, 30, 1};
    node_->negotiate(format);
    enqueue({samples.begin(), samples.end()});  // from the IDR picture again
    ASSERT_TRUE(node_->waitForPushed(4));
    // NV12 takes 12 bits a pixel, so 320 by 240 comes to 115200 bytes where rows have no padding;
    // a buffer at another size would show here.
    const RawImageLayout layout{RawPixelFormat::nv12, 320, 240};
    for (const auto& buffer : node_->pushed()) {
        EXPECT_EQ(buffer.size(), layout.size());
    }
    const auto figures = service_->figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].node, node_->properties().name);
    EXPECT_EQ(figures[0].consumers, 1);
    // Five samples went in, one before the negotiation and four after it; the count covers the
    // four.
    EXPECT_EQ(figures[0].served, 4u);
    EXPECT_EQ(figures[0].refused, 0u);
}

TEST_F(CameraServiceTest, WhenThePhoneChangesSizeTheNegotiatedFormatStaysOnOffer) {
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    const auto small = codedSamples(testing::clip(320, 240, 2), decoder_);
    enqueue({small[0]});
    const NodeFormat negotiated{Encoding::i420, 320, 240, 30, 1};
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, negotiated); }));
    node_->negotiate(negotiated);
    // The phone moves to 640 by 360 while the consumer still holds 320 by 240. Both sizes must
    // then be on offer, and the pushed pictures must be fitted to the negotiated one: the last
    // buffer has the layout size of 320 by 240, not the larger one of 640 by 360.
    enqueue(codedSamples(testing::clip(640, 360, 2), decoder_));
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, {Encoding::i420, 640, 360, 30, 1}); }));
    EXPECT_TRUE(offers(*node_, negotiated));
    ASSERT_TRUE(node_->waitForPushed(2));
    EXPECT_EQ(node_->pushed().back().size(),
              (RawImageLayout{RawPixelFormat::i420, 320, 240}.size()));
}

TEST_F(CameraServiceTest, ThePhonesSizeIsForgottenWhenStreamingStops) {
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    // The sample is copied into the argument's vector, so it stays valid after the temporary clip
    // it was taken from.
    enqueue({codedSamples(testing::clip(320, 240, 1), decoder_)[0]});
    const NodeFormat carried{Encoding::h264, 320, 240, 30, 1};
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, carried); }));
    // The next stream may come at another size: what this one carried is no promise.
    node_->setConsumers(0);
    ASSERT_TRUE(waitUntil([&] { return !offers(*node_, carried); }));
    EXPECT_TRUE(offers(*node_, {Encoding::i420, 1280, 720, 30, 1}));
}

TEST_F(CameraServiceTest, StoppingStopsThePhoneTakesTheNodeAwayAndKeepsTheFigures) {
    // Negotiated before any sample has told the phone's size: the 320 by 240 pictures sent later
    // must still arrive as three pushes.
    node_->negotiate(NodeFormat{Encoding::i420, 160, 120, 30, 1});
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    enqueue(codedSamples(testing::clip(320, 240, 3), decoder_));
    ASSERT_TRUE(node_->waitForPushed(3));
    // The test gives up its own reference and keeps a weak one, so expired() below is true only if
    // neither the service nor the fake still holds the node.
    const std::weak_ptr<testing::FakeNode> node = node_;
    node_.reset();

    service_->stop();
    // Checked without waitUntil: the phone must already be stopped when stop() returns. The
    // figures are read after that, so they have to outlive the node.
    EXPECT_FALSE(fake_.running());
    EXPECT_TRUE(node.expired());
    const auto figures = service_->figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].served, 3u);
    service_->stop();  // a second stop does nothing
}

}  // namespace
}  // namespace lumivar
