// The service against the fake plug-in and fake PipeWire nodes: a node per device with its
// names, the phone asked for video only while a consumer streams, the phone's size offered once
// known, frames served at the negotiated format, and the figures kept.
#include "tools/camera/serve/camera_service.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/frameworks/format_description.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"
#include "tools/camera/serve/node_naming.h"
#include "tools/camera/serve/testing/fake_nodes.h"
#include "tools/camera/testing/fake_camera.h"
#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using Encoding = NodeFormat::Encoding;
using testing::waitUntil;

// Compares whole formats, rate included, against a snapshot of the node's list. The service
// changes that list on its own thread, so a test expecting a change calls this inside waitUntil.
bool offers(const testing::FakeNode& node, const NodeFormat& format) {
    const auto formats = node.formats();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// An SPS that claims a picture of 16384 x 16384 (hand-made: Baseline, frame_mbs_only), with
// emulation prevention bytes where its long runs of zero bits need them.
std::vector<uint8_t> absurdSPS() {
    std::vector<bool> bits;
    // Appends the lowest count bits of value, highest first; a count of 0 appends nothing.
    const auto put = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bits.push_back(((value >> i) & 1) != 0);
        }
    };
    // Writes value + 1 in binary behind one zero fewer than it has digits. 2 becomes 3, two
    // digits, so 011; 1023 becomes 1024, eleven digits behind ten zeros, 21 bits in all.
    const auto ue = [&](uint32_t value) {  // exp-Golomb
        const uint32_t coded = value + 1;
        // __builtin_clz is undefined for 0; coded is at least 1 for the small values used here.
        const int length = 32 - __builtin_clz(coded);
        put(0, length - 1);
        put(coded, length);
    };
    ue(0);      // seq_parameter_set_id
    ue(0);      // log2_max_frame_num_minus4
    ue(2);      // pic_order_cnt_type
    ue(1);      // max_num_ref_frames
    put(0, 1);  // gaps_in_frame_num_value_allowed_flag
    ue(1023);   // pic_width_in_mbs_minus1: 1024 macroblocks
    // With frame_mbs_only_flag set, a map unit is one macroblock row of 16 lines, so 1024 of them
    // make 16384 lines. Clearing that flag would double the height.
    ue(1023);   // pic_height_in_map_units_minus1
    put(1, 1);  // frame_mbs_only_flag
    put(1, 1);  // direct_8x8_inference_flag
    put(0, 1);  // frame_cropping_flag
    put(0, 1);  // vui_parameters_present_flag
    put(1, 1);  // rbsp_stop_one_bit
    // The packing loop below reads eight bits at a time, so the count must be a multiple of eight.
    // The present fields and the stop bit come to exactly 56 bits; other values may need the
    // padding.
    while (bits.size() % 8 != 0) {
        bits.push_back(false);
    }
    // None of these four bytes is zero, so they need no escaping and the count of zeros can start
    // at the payload.
    std::vector<uint8_t> unit = {0x67, 66, 0xC0, 40};  // header, profile_idc, flags, level_idc
    int zeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t b = 0; b < 8; ++b) {
            byte = static_cast<uint8_t>(byte << 1 | (bits[i + b] ? 1 : 0));
        }
        // After two zero bytes, a byte of 0 to 3 would read as a start code or as an escape, so a
        // 3 goes between and begins a new run. The present values pack to DA 00 10 00 00 80 19:
        // the pair of zeros is followed by 80, so nothing is inserted. Other sizes may take this
        // branch.
        if (zeros == 2 && byte <= 3) {
            unit.push_back(3);  // emulation_prevention_three_byte
            zeros = 0;
        }
        unit.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return unit;
}

// sample's coded bytes under a format description whose SPS claims 16384 x 16384.
CFRef<CMSampleBufferRef> withAbsurdSize(CMSampleBufferRef sample) {
    const std::vector<uint8_t> sps = absurdSPS();
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
    // These are borrowed pointers into the vectors above, which must stay alive and unchanged
    // until the description is created.
    const uint8_t* sets[] = {sps.data(), pps.data()};
    const size_t sizes[] = {sps.size(), pps.size()};
    CFRef<CMFormatDescriptionRef> description;
    EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets(kCFAllocatorDefault, 2, sets,
                                                                  sizes, 4, description.out()),
              noErr);
    // The refusal test rests on the framework reading this very size from the SPS, so a mistake in
    // the bit writer shows here and not as a puzzling failure later.
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description.get());
    EXPECT_EQ(size.width, 16384);
    EXPECT_EQ(size.height, 16384);
    CFRef<CMSampleBufferRef> absurd;
    // One sample without timing or size entries. The data buffer is the one of the given sample,
    // so only the description claims the large picture.
    EXPECT_EQ(
        CMIOSampleBufferCreate(kCFAllocatorDefault, CMSampleBufferGetDataBuffer(sample),
                               description.get(), 1, 0, nullptr, 0, nullptr, 0, 0, absurd.out()),
        noErr);
    return absurd;
}

// Starts the service over one fake device and hands each test the node made for it. The members
// are destroyed in reverse order, so what the service borrows, host_ and cameras_, has to be
// declared before service_.
class CameraServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_ = testing::loadFakeCamera(folder_, LUMIVAR_FIXTURE_PLUGIN);
        ASSERT_NE(fake_.enqueue, nullptr);
        auto started = PluginHost::start(fake_.plugin);
        ASSERT_TRUE(started.has_value()) << started.error();
        host_ = std::move(started).value();
        // The log is called from the service thread, hence the mutex; a test reading lines_ must
        // hold it too.
        service_ = CameraService::start({host_.get()}, cameras_, [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        // The node is made on the service thread, in its first look at the devices, so it may not
        // exist yet when start returns.
        ASSERT_TRUE(cameras_.waitForNodes(1));
        node_ = cameras_.nodes().front();
    }
    void TearDown() override {
        // The fixture lets go of its share first, so that it does not keep the node alive past the
        // stop.
        node_.reset();
        if (service_) {
            // Must happen before the members go: mutex_ and lines_ are declared after service_ and
            // so destroyed before it, while the log callback uses both until the thread has ended.
            // A test that stopped the service itself loses nothing, since a second stop returns at
            // once.
            service_->stop();
        }
    }
    // Order matters, as later pictures refer to earlier ones. A failed ASSERT leaves only this
    // helper, not the test that called it.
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
    // The consumer count reaches the service as a queued request that its thread handles, so the
    // start has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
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
    // No format is negotiated yet. NodeFeeder::consume notes the picture's size before feed finds
    // no format and leaves the sample undecoded, so the size becomes known while nothing is
    // served.
    enqueue({samples[0]});
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, {Encoding::h264, 320, 240, 30, 1}); }));
    EXPECT_TRUE(offers(*node_, {Encoding::yuy2, 320, 240, 30, 1}));

    const NodeFormat format{Encoding::nv12, 320, 240, 30, 1};
    node_->negotiate(format);
    // A new format makes the feeder flush its decoder, which then drops pictures until an IDR.
    // Sending samples[1] next would give no picture at all.
    enqueue({samples.begin(), samples.end()});  // from the IDR picture again
    ASSERT_TRUE(node_->waitForPushed(4));
    const RawImageLayout layout{RawPixelFormat::nv12, 320, 240};
    for (const auto& buffer : node_->pushed()) {
        EXPECT_EQ(buffer.size(), layout.size());
    }
    const auto figures = service_->figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].node, node_->properties().name);
    EXPECT_EQ(figures[0].consumers, 1);
    // Five samples were enqueued, but the first came before the format, so only the four of the
    // second batch count.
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
    // The new size differs from the noted one and is reported, while decoded pictures are still
    // scaled to the negotiated layout. That is why the buffers checked below keep the 320 x 240
    // size.
    enqueue(codedSamples(testing::clip(640, 360, 2), decoder_));
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, {Encoding::i420, 640, 360, 30, 1}); }));
    EXPECT_TRUE(offers(*node_, negotiated));
    ASSERT_TRUE(node_->waitForPushed(2));
    EXPECT_EQ(node_->pushed().back().size(),
              (RawImageLayout{RawPixelFormat::i420, 320, 240}.size()));
}

TEST_F(CameraServiceTest, AnAbsurdPictureSizeIsRefusedWithOneLogLineAndNeverOffered) {
    node_->negotiate(NodeFormat{Encoding::i420, 320, 240, 30, 1});
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    const auto samples = codedSamples(testing::clip(320, 240, 3), decoder_);
    const auto absurd = withAbsurdSize(samples[0].get());
    ASSERT_TRUE(absurd);
    // NodeFeeder::notePhoneSize reports a size only when it differs from the last one, but consume
    // counts every refused sample. Three equal samples therefore make three refusals and one log
    // line.
    enqueue({absurd, absurd, absurd});
    const std::string refusal =
        node_->properties().name +
        ": refused the phone's picture size 16384x16384 (above 8192 a side)";
    ASSERT_TRUE(waitUntil([&] { return service_->figures().front().refused == 3; }))
        << "none decoded: a consumer would have to allocate for it";
    // Plausible samples after the refused ones must work again: the size changes to 320 x 240, and
    // the decoder, marked as having missed samples, is flushed and starts at the IDR picture.
    enqueue({samples.begin(), samples.end()});
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, {Encoding::h264, 320, 240, 30, 1}); }));
    for (const NodeFormat& format : node_->formats()) {
        EXPECT_LE(format.width, 8192);
        EXPECT_LE(format.height, 8192);
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), refusal), 1)
        << ::testing::PrintToString(lines_);
}

TEST_F(CameraServiceTest, ThePhonesSizeIsForgottenWhenStreamingStops) {
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    enqueue({codedSamples(testing::clip(320, 240, 1), decoder_)[0]});
    const NodeFormat carried{Encoding::h264, 320, 240, 30, 1};
    ASSERT_TRUE(waitUntil([&] { return offers(*node_, carried); }));
    // The next stream may come at another size: what this one carried is no promise.
    node_->setConsumers(0);
    ASSERT_TRUE(waitUntil([&] { return !offers(*node_, carried); }));
    EXPECT_TRUE(offers(*node_, {Encoding::i420, 1280, 720, 30, 1}));
}

TEST_F(CameraServiceTest, StoppingStopsThePhoneTakesTheNodeAwayAndKeepsTheFigures) {
    node_->negotiate(NodeFormat{Encoding::i420, 160, 120, 30, 1});
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    enqueue(codedSamples(testing::clip(320, 240, 3), decoder_));
    ASSERT_TRUE(node_->waitForPushed(3));
    // With the test's own share dropped, the weak pointer expires only once the service's side has
    // let go of the node too.
    const std::weak_ptr<testing::FakeNode> node = node_;
    node_.reset();

    service_->stop();
    // No wait is needed: stop joins the thread, and run destroys the cameras before it returns. It
    // adds their figures to the departed sums first, which is why figures() still answers below.
    EXPECT_FALSE(fake_.running());
    EXPECT_TRUE(node.expired());
    const auto figures = service_->figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].served, 3u);
    service_->stop();  // a second stop does nothing
}

// A plug-in update as the service sees it: the stream stops before the old plug-in is torn down,
// the node stays and its consumer gets black at its rate while the new one loads, and the device
// published under the same name is served on the same node, its stream started again at once.
TEST_F(CameraServiceTest, LoadedAgainTheCameraStaysOnItsNodeWithBlackMeanwhile) {
    const NodeFormat format{Encoding::i420, 160, 120, 30, 1};
    node_->negotiate(format);
    node_->setConsumers(1);
    ASSERT_TRUE(waitUntil([&] { return fake_.running(); }));
    // Atomic because the reload callback writes them on the service thread while the test's thread
    // reads them.
    std::atomic<bool> stoppedFirst = false;
    std::atomic<bool> blackWhileLoading = false;
    service_->reloadPlugins([&] {
        // CameraService::reload detaches every camera before it calls this, so the phone must have
        // stopped already.
        stoppedFirst = !fake_.running();
        // A slow load: the node goes on with black meanwhile, frame after frame.
        const size_t before = node_->pushed().size();
        // The service thread is held inside this callback, so the black frames have to come
        // without its help. At 30 frames a second, three more take about a tenth of a second.
        blackWhileLoading = waitUntil([&] { return node_->pushed().size() >= before + 3; });
        // The same host publishes the same device, hence the same node name, which is what
        // attachReturning matches on.
        return std::vector<PluginHost*>{host_.get()};
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(),
                         node_->properties().name +
                             ": served from the new plug-in on the same "
                             "node") != lines_.end();
    }));
    EXPECT_TRUE(stoppedFirst) << "the old plug-in was torn down with its stream running";
    EXPECT_TRUE(blackWhileLoading);
    const RawImageLayout layout{RawPixelFormat::i420, 160, 120};
    for (const auto& buffer : node_->pushed()) {
        ASSERT_EQ(buffer.size(), layout.size());
        // The first byte of an I420 buffer is luma, and 16 is black in video range. No sample has
        // been enqueued so far, so every buffer must be black.
        EXPECT_EQ(buffer[0], 16) << "black";
    }
    EXPECT_TRUE(waitUntil([&] { return fake_.running(); })) << "streaming again";
    EXPECT_EQ(cameras_.nodes().size(), 1u);
    EXPECT_EQ(cameras_.nodes().front(), node_) << "the same node";

    // The phone's pictures replace the black as soon as one decodes.
    const size_t black = node_->pushed().size();
    enqueue(codedSamples(testing::clip(160, 120, 2), decoder_));
    // Black may still be pushed after the count was taken, so one brighter buffer among the later
    // ones is enough.
    ASSERT_TRUE(waitUntil([&] {
        const auto pushed = node_->pushed();
        return std::any_of(pushed.begin() + static_cast<ptrdiff_t>(black), pushed.end(),
                           [](const auto& buffer) { return buffer[0] != 16; });
    }));
}

TEST_F(CameraServiceTest, ACameraTheNewPluginsDoNotPublishLeavesAfterTheWait) {
    const std::string name = node_->properties().name;
    const std::weak_ptr<testing::FakeNode> node = node_;
    node_.reset();
    // Taken before the reload is asked for, so it is no later than the moment the service notes as
    // detached, and the lower bound below holds however slowly the thread wakes.
    const auto asked = std::chrono::steady_clock::now();
    service_->reloadPlugins([] { return std::vector<PluginHost*>{}; });
    // The limit leaves ample room over the five seconds of kReturnWait and the 250 ms between two
    // looks.
    ASSERT_TRUE(waitUntil([&] { return node.expired(); }, std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, CameraService::kReturnWait);
    // Needs no wait: depart logs the line and adds the figures to the departed sums before it
    // destroys the camera, so both are there once the node has expired.
    const auto figures = service_->figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].node, name);
    // addDeparted clears the consumers of a node that is gone, while its name and its served count
    // stay.
    EXPECT_EQ(figures[0].consumers, 0);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(),
                         name + ": the camera did not come back with the new plug-ins, so its "
                                "node went away"),
              1)
        << ::testing::PrintToString(lines_);
}

}  // namespace
}  // namespace lumivar
