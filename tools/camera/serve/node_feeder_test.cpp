// The feeder against a fake node, with libx264 clips as the phone's video: raw consumers get
// what a direct decode and conversion gives, at the size they negotiated; H.264 consumers get a
// stream that starts at an IDR picture, also after they join late or miss a buffer.
#include "tools/camera/serve/node_feeder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/frameworks/pixel_buffer.h"
#include "shared/video/nal_unit_scanner.h"
#include "shared/video/nal_unit_type.h"
#include "tools/camera/compressed_sample.h"
#include "tools/camera/serve/testing/fake_nodes.h"
#include "tools/camera/testing/test_samples.h"

namespace lumivar {
namespace {

using Encoding = NodeFormat::Encoding;
using testing::blackPicture;
using testing::clip;
using testing::codedSamples;
using Samples = std::vector<CFRef<CMSampleBufferRef>>;
using Clock = std::chrono::steady_clock;
// The clips below are fed in one go; pacing has tests of its own.
constexpr auto kAtOnce = NodeFeeder::Pacing::immediate;

// Passes a format the fake node reports straight into the feeder, so a test that calls negotiate()
// on node_ needs no setNegotiated() of its own.
class Listener : public CameraNodeListener {
  public:
    void streamingChanged(bool) override {}
    void formatChanged(std::optional<NodeFormat> format) override {
        if (feeder) {
            feeder->setNegotiated(format);
        }
    }
    // Not owned. NodeFeederTest::SetUp points it at feeder_; while it is null, formatChanged does
    // nothing.
    NodeFeeder* feeder = nullptr;
};

// Whatever is neither NV12 nor YUY2 maps to I420, H.264 included, so call it with raw encodings
// only.
RawPixelFormat rawOf(Encoding encoding) {
    return encoding == Encoding::nv12   ? RawPixelFormat::nv12
           : encoding == Encoding::yuy2 ? RawPixelFormat::yuy2
                                        : RawPixelFormat::i420;
}

// What a consumer of this raw format should get for each sample: a decode of its own and one
// conversion.
std::vector<std::vector<uint8_t>> directlyConverted(const Samples& samples,
                                                    const RawImageLayout& layout) {
    // The same 1 that the feeders under test get as decoderCores.
    PictureDecoder decoder(1);
    PictureScaler scaler;
    std::vector<std::vector<uint8_t>> out;
    for (const auto& sample : samples) {
        const DecodedPicture picture = decoder.decode(sample.get());
        // A sample that yields no frame adds nothing, so the result can be shorter than samples,
        // or empty. A test that compares against it should also make sure that it holds something.
        if (!picture.frame) {
            continue;
        }
        std::vector<uint8_t> bytes(layout.size());
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion needs a function that
        // returns void. After a failed conversion the buffer is still appended, so the later
        // pictures keep their places.
        EXPECT_TRUE(scaler.convert(*picture.frame, layout, bytes));
        out.push_back(std::move(bytes));
    }
    return out;
}

// The nal_unit_type of each NAL unit of an Annex B access unit.
std::vector<uint8_t> unitTypes(const std::vector<uint8_t>& accessUnit) {
    std::vector<uint8_t> types;
    for (const NALU& unit : scanNALUnits(accessUnit.data(), accessUnit.size())) {
        types.push_back(unit.type);
    }
    return types;
}

// The SPS has to be first and the PPS second, while the IDR slice may stand anywhere: SPS, PPS,
// SEI, IDR passes, and a lone IDR slice fails.
bool startsWithParameterSetsAndIDR(const std::vector<uint8_t>& accessUnit) {
    const auto types = unitTypes(accessUnit);
    return types.size() >= 3 && types[0] == kNALUTypeSPS && types[1] == kNALUTypePPS &&
           std::find(types.begin(), types.end(), kNALUTypeIDRSlice) != types.end();
}

bool holdsIDR(const std::vector<uint8_t>& accessUnit) {
    const auto types = unitTypes(accessUnit);
    return std::find(types.begin(), types.end(), kNALUTypeIDRSlice) != types.end();
}

// Makes the sample's first length run far past its bytes.
void corrupt(CMSampleBufferRef sample) {
    const std::span<const uint8_t> bytes = sampleBytes(sample);
    // In a helper a failed ASSERT leaves just the helper; the calling test goes on with the sample
    // unharmed.
    ASSERT_GE(bytes.size(), 4u);
    // Writes through the const view into the sample's own bytes, so the damage stays for whoever
    // uses the sample next. As a four-byte length, 0xffffffff is 4,294,967,295.
    std::fill_n(const_cast<uint8_t*>(bytes.data()), 4, uint8_t{0xff});
}

// Holds one feeder attached to one fake node, with listener_ carrying the node's format into the
// feeder. The order of the members matters: sizesHeard_ outlives the feeder whose callback appends
// to it, and listener_ exists before the node that is built with it. Tests that need other
// settings build a local feeder and node instead.
class NodeFeederTest : public ::testing::Test {
  protected:
    void SetUp() override {
        listener_.feeder = &feeder_;
        feeder_.attach(node_);
    }
    // Feeds the half-open range [from, to), cut to the clip's length: feed(samples, 0, 2) sends
    // pictures 0 and 1, and feed(samples, 2) sends the rest.
    void feed(const Samples& samples, size_t from = 0, size_t to = SIZE_MAX) {
        for (size_t i = from; i < std::min(to, samples.size()); ++i) {
            feeder_.consume(samples[i].get());
        }
    }
    // A clip with an IDR picture every fourth picture.
    Samples gopClip(int width, int height, int frames) {
        auto settings = clip(width, height, frames);
        // In a clip of 12 pictures this puts the IDR pictures at 0, 4 and 8; the indexes and
        // counts in the tests below rest on that.
        settings.keyframeInterval = 4;
        // In x264 this tune turns off B-frames and lookahead, so coded order is display order and
        // sample i holds picture i.
        settings.tune = "zerolatency";
        return codedSamples(settings, decoder_);
    }

    std::vector<PictureSize> sizesHeard_;
    Listener listener_;
    // With the default pacing, the second picture of a clip fed in one go would wait and the
    // counts below would not hold: at 30 fps half a frame interval is about 16.7 ms.
    NodeFeeder feeder_{[this](PictureSize size) { sizesHeard_.push_back(size); }, 1,
                       NodeFeeder::kSilenceBeforeBlack, kAtOnce};
    std::shared_ptr<testing::FakeNode> node_ =
        std::make_shared<testing::FakeNode>(NodeProperties{}, std::vector<NodeFormat>{}, listener_);
    Decoder decoder_;
};

TEST_F(NodeFeederTest, RawConsumersGetADirectDecodeAndConversionAtTheirNegotiatedSize) {
    struct Case {
        const char* what;
        NodeFormat format;
    };
    const Case cases[] = {
        {"I420 at the phone's size", {Encoding::i420, 320, 240, 30, 1}},
        {"NV12 scaled up", {Encoding::nv12, 640, 480, 30, 1}},
        {"YUY2 scaled down to another aspect", {Encoding::yuy2, 160, 90, 30, 1}},
    };
    const Samples samples = codedSamples(clip(320, 240, 6), decoder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new feeder for each case starts at the clip's IDR picture with its counters at zero,
        // so the same samples can serve again. It gets an empty size callback.
        NodeFeeder feeder(nullptr, 1, NodeFeeder::kSilenceBeforeBlack, kAtOnce);
        auto node = std::make_shared<testing::FakeNode>(NodeProperties{}, std::vector<NodeFormat>{},
                                                        listener_);
        feeder.attach(node);
        // Set directly, because listener_ forwards to the fixture's feeder_ and not to this local
        // one.
        feeder.setNegotiated(c.format);
        node->setConsumers(1);
        for (const auto& sample : samples) {
            feeder.consume(sample.get());
        }
        const RawImageLayout layout{rawOf(c.format.encoding), c.format.width, c.format.height};
        const auto expected = directlyConverted(samples, layout);
        // Without this, a clip that decoded into nothing would match a node that got nothing, and
        // the test would pass.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(node->pushed(), expected);
        EXPECT_EQ(feeder.samplesRefused(), 0u);
    }
}

TEST_F(NodeFeederTest, WhenThePhoneChangesSizeConsumersKeepTheirsAndTheNewSizeIsHeard) {
    const NodeFormat format{Encoding::i420, 320, 240, 30, 1};
    node_->negotiate(format);
    node_->setConsumers(1);
    const Samples small = codedSamples(clip(320, 240, 4), decoder_);
    const Samples large = codedSamples(clip(640, 360, 4), decoder_);
    feed(small);
    feed(large);

    const RawImageLayout layout{RawPixelFormat::i420, 320, 240};
    const auto pushed = node_->pushed();
    // Eight samples go in. The bound leaves room for two missing buffers, and the comparison of
    // the last four below pins those to the large clip.
    EXPECT_GE(pushed.size(), 6u);
    for (const auto& buffer : pushed) {
        EXPECT_EQ(buffer.size(), layout.size());
    }
    // Fitting 640x360 into 320x240 halves it to 320x180, which leaves 60 of the 240 rows to the
    // bars.
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(pushed.end() - 4, pushed.end()),
              directlyConverted(large, layout))
        << "the new pictures, letterboxed into the negotiated size";
    // One entry for each change of size, not one for each of the eight samples.
    EXPECT_EQ(sizesHeard_, (std::vector<PictureSize>{{320, 240}, {640, 360}}));
}

TEST_F(NodeFeederTest, TheBlackPictureIsConvertedLikeAnyOther) {
    const NodeFormat format{Encoding::nv12, 320, 240, 30, 1};
    node_->negotiate(format);
    node_->setConsumers(1);
    const Samples samples = codedSamples(clip(320, 240, 3), decoder_);
    feed(samples);
    const auto black = blackPicture(640, 480);
    feeder_.consume(black.get());

    const RawImageLayout layout{RawPixelFormat::nv12, 320, 240};
    std::vector<uint8_t> expected(layout.size());
    PictureScaler scaler;
    // The image buffer is borrowed from the sample, not retained, so black has to stay alive while
    // the pixels are read.
    CVPixelBufferRef picture =
        static_cast<CVPixelBufferRef>(const_cast<void*>(CMSampleBufferGetImageBuffer(black.get())));
    // Sized by the buffer's own row stride, because rows may be padded beyond the 640 * 4 = 2560
    // bytes of their pixels.
    const std::span<const uint8_t> pixels(
        static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(picture)),
        CVPixelBufferGetBytesPerRow(picture) * 480);
    ASSERT_TRUE(scaler.convertARGB(pixels, 640, 480, CVPixelBufferGetBytesPerRow(picture), layout,
                                   expected));
    const auto pushed = node_->pushed();
    // Three pictures from the phone and one black. The check is fatal because pushed[2] is read
    // below.
    ASSERT_EQ(pushed.size(), 4u);
    EXPECT_EQ(pushed.back(), expected);
    EXPECT_NE(pushed.back(), pushed[2]) << "black, not the last picture again";
    EXPECT_EQ(feeder_.samplesRefused(), 0u);
}

TEST_F(NodeFeederTest, WhileThePhoneIsAwayTheBlackPictureComesAtTheNegotiatedRate) {
    node_->negotiate(NodeFormat{Encoding::i420, 320, 240, 50, 1});  // every 20 ms
    node_->setConsumers(1);
    const Samples samples = codedSamples(clip(320, 240, 3), decoder_);
    // One picture from the phone and then the black one, so pushed[0] is the phone's and pushed[1]
    // the first black, which the last loop takes as its reference.
    feed(samples, 0, 1);
    feeder_.consume(blackPicture(320, 240).get());
    // The consumer thread's wakes, until five more black pictures went out (or a deadline far
    // beyond their 100 ms, for slow builds); when each went out.
    std::vector<std::chrono::steady_clock::time_point> sent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sent.size() < 5 && std::chrono::steady_clock::now() < deadline) {
        // A push shows as growth of the node's list, so a wake that sends nothing leaves no time
        // behind.
        const size_t before = node_->pushed().size();
        feeder_.idle();
        if (node_->pushed().size() > before) {
            sent.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(sent.size(), 5u) << "the black picture again and again";
    for (size_t i = 1; i < sent.size(); ++i) {
        // The interval is 20 ms. Each time is read after idle() returns, so a late reading
        // followed by a prompt one makes a gap look shorter; 5 ms are allowed for that. There is
        // no upper limit, since a slow machine can stretch a gap at will.
        EXPECT_GE(sent[i] - sent[i - 1], std::chrono::milliseconds(15))
            << "never faster than the rate (" << i << ")";
    }
    const auto pushed = node_->pushed();
    for (size_t i = 2; i < pushed.size(); ++i) {
        EXPECT_EQ(pushed[i], pushed[1]);
    }
}

// What the consumer thread's wakes push over a fifth of a second.
size_t idleAWhile(NodeFeeder& feeder, testing::FakeNode& node) {
    // At 50 fps some ten black pictures fit into the 200 ms, but the callers just compare the
    // result with zero, so a slow machine does not upset them.
    const size_t before = node.pushed().size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) {
        feeder.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return node.pushed().size() - before;
}

TEST_F(NodeFeederTest, WhenThePhoneIsBackBlackGoesOnUntilItsFirstPictureIsDecodedAndNoLonger) {
    node_->negotiate(NodeFormat{Encoding::i420, 320, 240, 50, 1});
    node_->setConsumers(1);
    const Samples before = codedSamples(clip(320, 240, 3), decoder_);
    feed(before);
    feeder_.consume(blackPicture(320, 240).get());
    ASSERT_GT(idleAWhile(feeder_, *node_), 0u);
    // Kept as the reference for what the node gets while black goes on, and for what it must not
    // get once the phone's pictures show again.
    const auto black = node_->pushed().back();

    // Back mid-stream: pictures that refer to one never sent decode into nothing, and a
    // consumer that waits for frames would stall without the black.
    feed(before, 1);
    EXPECT_GT(idleAWhile(feeder_, *node_), 0u) << "black while nothing can be shown";
    EXPECT_EQ(node_->pushed().back(), black);

    // Its next stream begins at an IDR picture: the first picture comes at once, then no black.
    const Samples after = codedSamples(clip(320, 240, 3), decoder_);
    const size_t sent = node_->pushed().size();
    feed(after);
    // The exact count proves two things: the IDR picture was shown without delay, and no black
    // slipped in between the three pictures.
    ASSERT_EQ(node_->pushed().size(), sent + after.size());
    EXPECT_NE(node_->pushed().back(), black);
    // The 200 ms of wakes stay well below the feeder's 2000 ms of silence, so black here could
    // only be left over from the phone's absence.
    EXPECT_EQ(idleAWhile(feeder_, *node_), 0u) << "no black between the phone's pictures";
}

// When each of the next count pushes of the consumer thread's wakes went out (fewer at a
// deadline far beyond them, for slow builds).
std::vector<std::chrono::steady_clock::time_point> wakesUntilPushed(NodeFeeder& feeder,
                                                                    testing::FakeNode& node,
                                                                    size_t count) {
    std::vector<std::chrono::steady_clock::time_point> sent;
    // At the deadline the result is shorter than count, so callers have to check its size before
    // they use its entries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent.size() < count && std::chrono::steady_clock::now() < deadline) {
        const size_t before = node.pushed().size();
        feeder.idle();
        if (node.pushed().size() > before) {
            sent.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sent;
}

TEST_F(NodeFeederTest, APhoneSilentInTheMiddleOfAStreamTurnsBlackAtTheRateUntilVideoResumes) {
    // Shorter than the default of 2000 ms to keep the test quick, yet far longer than the 20 ms
    // between pictures.
    constexpr auto kSilence = std::chrono::milliseconds(1000);
    NodeFeeder feeder(nullptr, 1, kSilence, kAtOnce);
    auto node =
        std::make_shared<testing::FakeNode>(NodeProperties{}, std::vector<NodeFormat>{}, listener_);
    feeder.attach(node);
    feeder.setNegotiated(NodeFormat{Encoding::i420, 320, 240, 50, 1});  // every 20 ms
    node->setConsumers(1);
    // Waits out the whole silence first: silence counts from a stream's last video sample, and
    // before the first sample there is none to count from.
    std::this_thread::sleep_for(kSilence);
    feeder.idle();
    EXPECT_TRUE(node->pushed().empty()) << "no black before the phone ever sent";

    const Samples samples = codedSamples(clip(320, 240, 6), decoder_);
    for (size_t i = 0; i < 3; ++i) {
        feeder.consume(samples[i].get());
    }
    ASSERT_EQ(node->pushed().size(), 3u);
    feeder.idle();
    EXPECT_EQ(node->pushed().size(), 3u) << "a pause between pictures is no silence";

    const auto silentFrom = std::chrono::steady_clock::now();
    const auto sent = wakesUntilPushed(feeder, *node, 4);
    ASSERT_EQ(sent.size(), 4u) << "black again and again once the phone has been silent";
    // The feeder notes the last sample's arrival before consume() returns, a little earlier than
    // silentFrom is read, so black may seem to come early; 10 ms are allowed for that.
    EXPECT_GE(sent.front() - silentFrom, kSilence - std::chrono::milliseconds(10));
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_GE(sent[i] - sent[i - 1], std::chrono::milliseconds(15))
            << "never faster than the rate (" << i << ")";
    }
    const auto withBlack = node->pushed();
    const RawImageLayout layout{RawPixelFormat::i420, 320, 240};
    // The I420 buffer holds 320 * 240 = 76,800 luma bytes of 16, then 38,400 chroma bytes of 128,
    // the neutral value; 115,200 in all.
    std::vector<uint8_t> black(layout.size(), 16);  // limited-range black
    std::fill(black.begin() + 320 * 240, black.end(), uint8_t{128});
    EXPECT_EQ(withBlack.back(), black);

    // It sends again: its next pictures follow the last ones it sent, decoded at once.
    for (size_t i = 3; i < samples.size(); ++i) {
        // These pictures continue the same stream with no new IDR picture. They match the direct
        // decode below only if the silence left the decoder's reference pictures in place.
        feeder.consume(samples[i].get());
    }
    feeder.idle();
    const auto all = node->pushed();
    // Three pictures and four black ones came before, so ten buffers are expected, with the
    // resumed pictures at 7 to 9.
    ASSERT_EQ(all.size(), withBlack.size() + 3) << "no black once video resumed";
    const auto expected = directlyConverted(samples, layout);
    ASSERT_EQ(expected.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i], expected[i]) << i;
        EXPECT_EQ(all[withBlack.size() + i], expected[3 + i]) << 3 + i;
    }
}

TEST_F(NodeFeederTest, NothingIsPushedOrDecodedBeforeAFormatIsNegotiated) {
    node_->setConsumers(1);
    feed(codedSamples(clip(320, 240, 3), decoder_));
    EXPECT_TRUE(node_->pushed().empty());
    // Heard once for three samples, so the size must be noted ahead of the check for a negotiated
    // format.
    EXPECT_EQ(sizesHeard_.size(), 1u) << "the phone's size is still heard";
}

TEST_F(NodeFeederTest, AnH264ConsumerStartsAtAnIDRPictureWithItsParameterSets) {
    const Samples samples = gopClip(320, 240, 12);
    node_->setConsumers(1);
    feed(samples, 0, 2);  // before anything is negotiated
    node_->negotiate(NodeFormat{Encoding::h264, 320, 240, 30, 1});
    feed(samples, 2);  // from a P picture on: the first sent is picture 4, the next IDR

    const auto pushed = node_->pushed();
    // Pictures 2 and 3 are held back and 4 to 11 are sent, which makes eight. Hence pushed[4] is
    // picture 8, the next IDR, and pushed[1] is picture 5, which holds none.
    ASSERT_EQ(pushed.size(), 8u);
    EXPECT_TRUE(startsWithParameterSetsAndIDR(pushed.front()));
    EXPECT_TRUE(startsWithParameterSetsAndIDR(pushed[4])) << "parameter sets before every IDR";
    EXPECT_FALSE(holdsIDR(pushed[1]));
}

TEST_F(NodeFeederTest, DecodingThatBeginsMidStreamBeginsAtTheNextIDRPicture) {
    const Samples samples = gopClip(320, 240, 12);
    node_->setConsumers(1);
    node_->negotiate(NodeFormat{Encoding::h264, 320, 240, 30, 1});
    feed(samples, 0, 2);
    const NodeFormat raw{Encoding::i420, 320, 240, 30, 1};
    node_->negotiate(raw);
    // Marks where the H.264 access units end and the raw pictures begin in the node's one list.
    const size_t codedSent = node_->pushed().size();
    feed(samples, 2);  // pictures 2 and 3 refer to pictures this decoder never saw

    const auto pushed = node_->pushed();
    const Samples fromIDR(samples.begin() + 4, samples.end());
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(pushed.begin() + codedSent, pushed.end()),
              directlyConverted(fromIDR, {RawPixelFormat::i420, 320, 240}));
    // Pictures held back while the decoder waits for an IDR picture do not count as refused.
    EXPECT_EQ(feeder_.samplesRefused(), 0u);
}

TEST_F(NodeFeederTest, AfterTheBlackPictureRawDecodingWaitsForTheNextIDRPicture) {
    const Samples samples = gopClip(320, 240, 12);
    node_->setConsumers(1);
    node_->negotiate(NodeFormat{Encoding::i420, 320, 240, 30, 1});
    feed(samples, 0, 3);
    feeder_.consume(blackPicture(320, 240).get());
    // Taken after the black picture, so the comparison covers just what pictures 6 to 11 bring:
    // nothing for 6 and 7, then 8 to 11.
    const size_t sentBefore = node_->pushed().size();
    feed(samples, 6);  // pictures 6 and 7 refer to 4 and 5, which this decoder never saw

    const auto pushed = node_->pushed();
    const Samples fromIDR(samples.begin() + 8, samples.end());
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(pushed.begin() + sentBefore, pushed.end()),
              directlyConverted(fromIDR, {RawPixelFormat::i420, 320, 240}));
}

TEST_F(NodeFeederTest, H264ConsumersGetTheNewParameterSetsWithTheFirstPictureOfANewSize) {
    node_->negotiate(NodeFormat{Encoding::h264, 320, 240, 30, 1});
    node_->setConsumers(1);
    const Samples small = codedSamples(clip(320, 240, 3), decoder_);
    const Samples large = codedSamples(clip(640, 360, 3), decoder_);
    feed(small);
    feed(large);

    const auto pushed = node_->pushed();
    ASSERT_EQ(pushed.size(), 6u);
    EXPECT_TRUE(startsWithParameterSetsAndIDR(pushed[3]));
    // The access unit opens with its SPS, so if the old parameter sets had been repeated these
    // first 16 bytes would be the same.
    EXPECT_NE(std::vector<uint8_t>(pushed[3].begin(), pushed[3].begin() + 16),
              std::vector<uint8_t>(pushed[0].begin(), pushed[0].begin() + 16))
        << "the SPS of the new size";
}

TEST_F(NodeFeederTest, AnH264StreamWaitsForTheNextIDRAfterEveryGap) {
    // Each case makes its gap after pictures 0 to 4 have gone out. Picture 5 reaches the feeder
    // only in the case without a free buffer; in the others the event itself has to cause the
    // restart.
    struct Case {
        const char* what;
        std::function<void(testing::FakeNode&, NodeFeeder&, const Samples&)> gapAtPicture5;
    };
    const Case cases[] = {
        {"a second consumer joins",
         [](testing::FakeNode& node, NodeFeeder&, const Samples&) { node.setConsumers(2); }},
        {"no buffer was free for a picture",
         [](testing::FakeNode& node, NodeFeeder& feeder, const Samples& samples) {
             node.setBuffersFree(false);
             feeder.consume(samples[5].get());
             node.setBuffersFree(true);
         }},
        {"a new stream begins",
         [](testing::FakeNode&, NodeFeeder& feeder, const Samples&) { feeder.beginSession(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new node for each case, so that pushed() starts empty; the feeder stays the same one
        // and is moved over by attach().
        node_ = std::make_shared<testing::FakeNode>(NodeProperties{}, std::vector<NodeFormat>{},
                                                    listener_);
        feeder_.attach(node_);
        const Samples samples = gopClip(320, 240, 12);
        node_->negotiate(NodeFormat{Encoding::h264, 320, 240, 30, 1});
        node_->setConsumers(1);
        feed(samples, 0, 5);
        c.gapAtPicture5(*node_, feeder_, samples);
        feed(samples, 6);  // pictures 6 and 7 are held back; 8 is an IDR

        const auto pushed = node_->pushed();
        // Pictures 0 to 4 before the gap and 8 to 11 after it, so pushed[5] is picture 8.
        ASSERT_EQ(pushed.size(), 5u + 4u);
        EXPECT_TRUE(startsWithParameterSetsAndIDR(pushed[5]));
    }
}

TEST_F(NodeFeederTest, ACorruptSampleIsCountedAndTheNextIDRRecovers) {
    for (const Encoding encoding : {Encoding::h264, Encoding::i420}) {
        SCOPED_TRACE(encoding == Encoding::h264 ? "H.264" : "raw");
        NodeFeeder feeder(nullptr, 1, NodeFeeder::kSilenceBeforeBlack, kAtOnce);
        auto node = std::make_shared<testing::FakeNode>(NodeProperties{}, std::vector<NodeFormat>{},
                                                        listener_);
        feeder.attach(node);
        feeder.setNegotiated(NodeFormat{encoding, 320, 240, 30, 1});
        node->setConsumers(1);
        // Coded anew for each encoding, because corrupt() changes the sample in place.
        const Samples samples = gopClip(320, 240, 12);
        corrupt(samples[5].get());
        for (const auto& sample : samples) {
            feeder.consume(sample.get());
        }
        // Only picture 5 counts. Pictures 6 and 7 are whole but depend on it, so they are held
        // back without being refused.
        EXPECT_EQ(feeder.samplesRefused(), 1u);
        EXPECT_EQ(node->pushed().size(), 5u + 4u) << "5 before, none until picture 8, 4 after";
    }
}

// A feeder that paces its pictures, on a node of its own at 50 fps: a picture less than 10 ms
// after the last buffer waits.
class PacedFeederTest : public NodeFeederTest {
  protected:
    // Half of the 20 ms frame interval at 50 fps; change it together with the rate in SetUp.
    static constexpr auto kSpacing = std::chrono::milliseconds(10);

    void SetUp() override {
        feeder.attach(node);
        feeder.setNegotiated(NodeFormat{Encoding::i420, 320, 240, 50, 1});
        node->setConsumers(1);
    }
    [[nodiscard]] std::vector<std::vector<uint8_t>> expected(const Samples& samples) const {
        return directlyConverted(samples, {RawPixelFormat::i420, 320, 240});
    }

    // Leaves the pacing at its default, bunchedWait, which is what these tests are about.
    NodeFeeder feeder{nullptr, 1};
    std::shared_ptr<testing::FakeNode> node =
        std::make_shared<testing::FakeNode>(NodeProperties{}, std::vector<NodeFormat>{}, listener_);
};

TEST_F(PacedFeederTest, PicturesDecodedTogetherGoOutHalfAFrameApartInOrder) {
    const Samples samples = codedSamples(clip(320, 240, 2), decoder_);
    // Read before the first picture goes in, so it cannot be later than the first push, and the
    // time measured from it is at least the real spacing.
    const Clock::time_point firstIn = Clock::now();
    feeder.consume(samples[0].get());
    feeder.consume(samples[1].get());
    ASSERT_EQ(node->pushed().size(), 1u) << "the second picture waits";

    // The consumer thread's wakes, until the waiting picture went out.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (node->pushed().size() < 2 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        feeder.idle();
    }
    EXPECT_GE(Clock::now() - firstIn, kSpacing) << "not before its time";
    EXPECT_EQ(node->pushed(), expected(samples)) << "both, in order";
}

TEST_F(PacedFeederTest, AWaitingPictureGoesBeforeANewerOneAndWhenTheStreamEnds) {
    const Samples samples = codedSamples(clip(320, 240, 4), decoder_);
    for (const auto& sample : samples) {
        feeder.consume(sample.get());
    }
    const auto all = expected(samples);
    // Picture 0 goes out and 1 waits; when 2 comes, 1 goes out and 2 waits; when 3 comes, 2 goes
    // out. Three are sent and the fourth still waits.
    ASSERT_EQ(node->pushed(), std::vector(all.begin(), all.end() - 1))
        << "one waits at most; none dropped, none out of order";
    // No time has to pass and no idle() is needed: the end of the stream sends the last picture
    // whether or not it is due.
    feeder.finish();
    EXPECT_EQ(node->pushed(), all);
}

TEST_F(PacedFeederTest, PicturesAtTheStreamsPaceGoOutAtOnce) {
    const Samples samples = codedSamples(clip(320, 240, 4), decoder_);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the frame interval
        }
        feeder.consume(samples[i].get());
        // Checked right after consume(), with no idle() in between: 20 ms exceed the 10 ms
        // spacing, so a picture must not be put aside for a later wake.
        EXPECT_EQ(node->pushed().size(), i + 1) << i;
    }
    EXPECT_EQ(node->pushed(), expected(samples));
}

}  // namespace
}  // namespace lumivar
