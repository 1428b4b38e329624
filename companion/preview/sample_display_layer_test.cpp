// The display layer end to end on the UI thread: the pictures it paints are libavcodec's own
// pictures of the stream (through a new description and a damaged sample), a flush shows the
// background until the next IDR picture, and the picture is fitted with bars of the window
// colour, in both drawings where this machine has OpenGL.
#include "companion/preview/sample_display_layer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "companion/testing/run_events_until.h"
#include "shared/video/decoder.h"
#include "shared/video/testing/h264_encoder.h"
#include "shared/video/testing/libavcodec_oracle.h"
#include "shared/video/testing/picture_bytes.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<CFRef<CMSampleBufferRef>>;

// The slice's bytes flipped past its header: libavcodec refuses or flags the picture.
CFRef<CMSampleBufferRef> damaged(CMSampleBufferRef sample) {
    Bytes data = testing::sampleData(sample);
    for (size_t i = 8; i < data.size(); i += 3) {
        data[i] = static_cast<uint8_t>(data[i] ^ 0xA5);
    }
    return testing::sampleWithData(data, CMSampleBufferGetFormatDescription(sample));
}

std::vector<PreviewDrawing> drawingsHere() {
    std::vector<PreviewDrawing> drawings{PreviewDrawing::software};
    if (SampleDisplayLayer::openGLAvailable()) {
        drawings.push_back(PreviewDrawing::openGL);
    }
#ifdef LUMIVAR_PREVIEW_ON_DISPLAY
    if (drawings.size() == 1 && QGuiApplication::platformName() == QStringLiteral("xcb")) {
        ADD_FAILURE() << "this X display cannot draw the preview with OpenGL";
    }
#endif
    return drawings;
}

const char* nameOf(PreviewDrawing drawing) {
    return drawing == PreviewDrawing::openGL ? "OpenGL" : "software";
}

// A layer hosted in a shown window, with the bytes of every picture it painted.
class HostedLayer {
  public:
    explicit HostedLayer(PreviewDrawing drawing, QSize size = {320, 240}) : layer_(drawing) {
        window_.resize(size);
        layer_.hostIn(&window_);
        layer_.setPaintObserver([this](const PreviewPicture& picture) {
            painted.push_back(testing::visibleBytes(*picture.frame));
        });
        window_.show();
    }

    // Enqueues the sample and waits until the decoder has been through it and any picture it
    // gave has been painted.
    void show(CMSampleBufferRef sample) {
        const uint64_t handled = layer_.counters().handled;
        layer_.enqueue(sample);
        ASSERT_TRUE(testing::runEventsUntil(
            [&] {
                const SampleDisplayLayer::Counters now = layer_.counters();
                return now.handled == handled + 1 &&
                       now.painted + now.replacedUnpainted == now.decoded;
            },
            30s));
    }

    QImage grab() { return window_.grab().toImage(); }
    SampleDisplayLayer& layer() { return layer_; }
    QColor background() const { return window_.palette().color(QPalette::Window); }

    std::vector<Bytes> painted;

  private:
    QWidget window_;
    SampleDisplayLayer layer_;
};

TEST(SampleDisplayLayerTest, PaintedPicturesAreLibavcodecsOwnThroughANewSizeAndADamagedSample) {
    const std::vector<Bytes> first = testing::encodeH264Clip(testing::lowDelayClip(320, 240, 4, 0));
    const std::vector<Bytes> second =
        testing::encodeH264Clip(testing::lowDelayClip(160, 120, 6, 3));
    const std::vector<Bytes> firstPictures = testing::oraclePictures(first);
    const std::vector<Bytes> secondPictures = testing::oraclePictures(second);
    Decoder phone;
    Samples samples;
    for (const Bytes& unit : first) {
        samples.push_back(phone.decode(unit));
    }
    for (const Bytes& unit : second) {
        samples.push_back(phone.decode(unit));
    }
    // The second clip's picture 1 arrives damaged; picture 2 refers to it, so nothing shows
    // until its IDR picture 3.
    samples[first.size() + 1] = damaged(samples[first.size() + 1].get());
    std::vector<Bytes> expected = firstPictures;
    expected.push_back(secondPictures[0]);
    expected.insert(expected.end(), secondPictures.begin() + 3, secondPictures.end());

    for (const PreviewDrawing drawing : drawingsHere()) {
        SCOPED_TRACE(nameOf(drawing));
        HostedLayer hosted(drawing);
        for (const CFRef<CMSampleBufferRef>& sample : samples) {
            hosted.show(sample.get());
        }
        ASSERT_EQ(hosted.painted.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(hosted.painted[i] == expected[i]) << "picture " << i;
        }
        const SampleDisplayLayer::Counters counters = hosted.layer().counters();
        EXPECT_EQ(counters.refused, 1u);
        EXPECT_EQ(counters.droppedBehind, 0u);
        EXPECT_EQ(counters.enqueued, samples.size());
    }
}

bool isColour(const QImage& image, QPoint at, QColor colour, int tolerance) {
    const QColor seen = image.pixelColor(at);
    return std::abs(seen.red() - colour.red()) <= tolerance &&
           std::abs(seen.green() - colour.green()) <= tolerance &&
           std::abs(seen.blue() - colour.blue()) <= tolerance;
}

TEST(SampleDisplayLayerTest, FlushShowsTheBackgroundUntilTheNextIdrPicture) {
    Decoder phone;
    Samples samples;
    for (const Bytes& unit : testing::encodeH264Clip(testing::lowDelayClip(160, 120, 6, 3))) {
        samples.push_back(phone.decode(unit));
    }
    for (const PreviewDrawing drawing : drawingsHere()) {
        SCOPED_TRACE(nameOf(drawing));
        HostedLayer hosted(drawing);
        hosted.show(samples[0].get());
        ASSERT_TRUE(hosted.layer().hasPicture());
        ASSERT_EQ(hosted.painted.size(), 1u);

        hosted.layer().flushAndRemoveImage();
        EXPECT_FALSE(hosted.layer().hasPicture());
        const QImage cleared = hosted.grab();
        for (const QPoint at : {QPoint(2, 2), QPoint(160, 120), QPoint(317, 237)}) {
            EXPECT_TRUE(isColour(cleared, at, hosted.background(), 0)) << at.x() << "," << at.y();
        }
        // A P picture after the flush refers to pictures the decoder no longer has.
        hosted.show(samples[1].get());
        EXPECT_EQ(hosted.painted.size(), 1u);
        hosted.show(samples[3].get());
        EXPECT_EQ(hosted.painted.size(), 2u);
        EXPECT_TRUE(hosted.layer().hasPicture());
    }
}

TEST(SampleDisplayLayerTest, ThePictureIsFittedWithItsColoursOnTheWindowBackground) {
    // A plain red picture (BT.601 limited range: Y 81, Cb 90, Cr 240) of 4:3 in a 2:1 window.
    testing::EncoderSettings settings = testing::lowDelayClip(320, 240, 1, 0);
    settings.x264Params = "colormatrix=smpte170m:range=tv";
    settings.painter = [](const testing::PicturePlanes& picture, uint64_t) {
        const uint8_t values[3] = {81, 90, 240};
        for (size_t plane = 0; plane < 3; ++plane) {
            const auto& p = picture.planes[plane];
            for (int y = 0; y < p.height; ++y) {
                std::fill(p.data + static_cast<ptrdiff_t>(y) * p.stride,
                          p.data + static_cast<ptrdiff_t>(y) * p.stride + p.width, values[plane]);
            }
        }
    };
    Decoder phone;
    const CFRef<CMSampleBufferRef> sample = phone.decode(testing::encodeH264Clip(settings)[0]);
    // At its own size, and reduced to half (which the software drawing filters otherwise).
    struct Fit {
        QSize window;
        QPoint background[2];
        QPoint picture[3];
    };
    const Fit fits[] = {
        // The picture spans x 80 to 399.
        {{480, 240}, {{40, 120}, {440, 120}}, {{84, 4}, {240, 120}, {395, 235}}},
        // x 40 to 199.
        {{240, 120}, {{20, 60}, {220, 60}}, {{43, 3}, {120, 60}, {196, 116}}},
    };
    for (const PreviewDrawing drawing : drawingsHere()) {
        for (const Fit& fit : fits) {
            SCOPED_TRACE(std::string(nameOf(drawing)) + " in " +
                         std::to_string(fit.window.width()));
            HostedLayer hosted(drawing, fit.window);
            hosted.show(sample.get());
            const QImage image = hosted.grab();
            for (const QPoint at : fit.background) {
                EXPECT_TRUE(isColour(image, at, hosted.background(), 0));
            }
            for (const QPoint at : fit.picture) {
                EXPECT_TRUE(isColour(image, at, QColor(255, 0, 0), 12))
                    << at.x() << "," << at.y() << ": " << image.pixelColor(at).name().toStdString();
            }
        }
    }
}

TEST(SampleDisplayLayerTest, TheLayerGoesWhileSamplesWait) {
    Decoder phone;
    Samples samples;
    for (const Bytes& unit : testing::encodeH264Clip(testing::lowDelayClip(640, 480, 8, 0))) {
        samples.push_back(phone.decode(unit));
    }
    for (const PreviewDrawing drawing : drawingsHere()) {
        SCOPED_TRACE(nameOf(drawing));
        auto hosted = std::make_unique<HostedLayer>(drawing);
        for (const CFRef<CMSampleBufferRef>& sample : samples) {
            hosted->layer().enqueue(sample.get());
        }
        hosted.reset();  // joins the worker mid-clip; no picture reaches a gone layer
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace lumivar
