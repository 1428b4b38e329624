/*
 * Checks the offered list as a whole, including its order, since a consumer may take the first
 * match. Each test builds a small stream description with stream(), passes it to offeredFormats
 * with or without a phone size, and compares either the full list or the part withEncoding picks
 * out. The last test covers rateFraction by itself, with a table of rates and their fractions.
 */
#include "tools/camera/node_formats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivar {
namespace {

using Encoding = NodeFormat::Encoding;
// The offer does not depend on the codec; only the width and height of a published format are
// read.
constexpr FourCharCode kH264 = 0x61766331;  // 'avc1'

// Leaves frameRate unset, so a test of the current rate has to set it on the result.
StreamDescription stream(std::vector<VideoFormat> formats, std::vector<double> rates,
                         std::optional<VideoFormat> current = std::nullopt) {
    StreamDescription description;
    description.id = 1;
    description.formats = std::move(formats);
    description.frameRates = std::move(rates);
    description.format = current;
    return description;
}

// Keeps the order of the input, so preference can still be checked within one encoding.
std::vector<NodeFormat> withEncoding(const std::vector<NodeFormat>& formats, Encoding encoding) {
    std::vector<NodeFormat> out;
    for (const NodeFormat& format : formats) {
        if (format.encoding == encoding) {
            out.push_back(format);
        }
    }
    return out;
}

TEST(OfferedFormats, EveryRawEncodingAtEverySizeAndRateFastestFirst) {
    // The rates are given slowest first to show that they get sorted, while the sizes keep their
    // published order. Two sizes, two rates and three encodings make twelve formats.
    const auto formats =
        offeredFormats(stream({{kH264, 1280, 720}, {kH264, 640, 480}}, {15, 30}), std::nullopt);
    const std::vector<NodeFormat> expected = {
        {Encoding::i420, 1280, 720, 30, 1}, {Encoding::nv12, 1280, 720, 30, 1},
        {Encoding::yuy2, 1280, 720, 30, 1}, {Encoding::i420, 1280, 720, 15, 1},
        {Encoding::nv12, 1280, 720, 15, 1}, {Encoding::yuy2, 1280, 720, 15, 1},
        {Encoding::i420, 640, 480, 30, 1},  {Encoding::nv12, 640, 480, 30, 1},
        {Encoding::yuy2, 640, 480, 30, 1},  {Encoding::i420, 640, 480, 15, 1},
        {Encoding::nv12, 640, 480, 15, 1},  {Encoding::yuy2, 640, 480, 15, 1},
    };
    EXPECT_EQ(formats, expected);  // no current format and no phone: no H.264 size to offer
}

TEST(OfferedFormats, ThePhonesSizeComesFirstAndIsTheOnlyH264Size) {
    const StreamDescription published =
        stream({{kH264, 1280, 720}, {kH264, 640, 480}}, {30}, VideoFormat{kH264, 1280, 720});
    // With no phone size yet, the stream's current format supplies the H.264 size.
    const auto before = offeredFormats(published, std::nullopt);
    EXPECT_EQ(withEncoding(before, Encoding::h264),
              (std::vector<NodeFormat>{{Encoding::h264, 1280, 720, 30, 1}}));

    // The phone's size goes ahead of the published ones and replaces the current format as the
    // H.264 size.
    const auto after = offeredFormats(published, PictureSize{1920, 1080});
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), (NodeFormat{Encoding::i420, 1920, 1080, 30, 1}));
    EXPECT_EQ(withEncoding(after, Encoding::h264),
              (std::vector<NodeFormat>{{Encoding::h264, 1920, 1080, 30, 1}}));
    EXPECT_EQ(withEncoding(after, Encoding::yuy2).size(), 3u);  // 1920x1080, 1280x720, 640x480
}

TEST(OfferedFormats, UnusableSizesAndRatesAreLeftOutAndRepeatsOfferedOnce) {
    // Of the sizes, 0 and -2 are not positive, 641 is odd and the second 640 x 480 is a repeat, as
    // is the phone's. Of the rates, -1, NAN and 5000 have no fraction and the second 30 is a
    // repeat. One size and one rate remain.
    const auto formats = offeredFormats(stream({{kH264, 640, 480},
                                                {kH264, 0, 480},
                                                {kH264, 641, 480},
                                                {kH264, 640, 480},
                                                {kH264, -2, -2}},
                                               {30, 30, -1, NAN, 5000}),
                                        PictureSize{640, 480});
    EXPECT_EQ(withEncoding(formats, Encoding::i420),
              (std::vector<NodeFormat>{{Encoding::i420, 640, 480, 30, 1}}));
}

TEST(OfferedFormats, WithoutAnySizeRawFormatsAreStillOfferedSoThatAConsumerCanStartTheStream) {
    // The only published size is refused, so the raw formats use the fallback. H.264 gets none,
    // because there is neither a phone size nor a current format.
    const auto formats = offeredFormats(stream({{kH264, 0, 0}}, {30}), std::nullopt);
    EXPECT_EQ(formats, (std::vector<NodeFormat>{{Encoding::i420, 1280, 720, 30, 1},
                                                {Encoding::nv12, 1280, 720, 30, 1},
                                                {Encoding::yuy2, 1280, 720, 30, 1}}));
}

TEST(OfferedFormats, WithoutRatesTheCurrentRateOrThirty) {
    StreamDescription published = stream({{kH264, 640, 480}}, {});
    // Neither a list nor a current rate, so the default applies; once frameRate is set below, it
    // is used instead.
    EXPECT_EQ(offeredFormats(published, std::nullopt).front().rateNumerator, 30);
    published.frameRate = 25.0;
    EXPECT_EQ(offeredFormats(published, std::nullopt).front().rateNumerator, 25);
}

TEST(OfferedFormats, AFloodOfSizesAndRatesIsBounded) {
    std::vector<VideoFormat> sizes;
    std::vector<double> rates;
    for (int i = 1; i <= 500; ++i) {
        // Doubling keeps each size even, and rates up to 500 are all valid, so only the caps can
        // shorten the lists.
        sizes.push_back({kH264, 2 * i, 2 * i});
        rates.push_back(i);
    }
    // The bound allows four encodings for every size and rate. H.264 has just one size, so the
    // real count is lower: 16 x 8 x 3 + 8 = 392.
    EXPECT_LE(offeredFormats(stream(sizes, rates), PictureSize{640, 480}).size(), 16u * 8 * 4);
}

TEST(RateFraction, WholeNTSCAndOtherRates) {
    struct Case {
        double rate;
        std::optional<RateFraction> expected;
    };
    // The table covers both sides of the limits: 1000 is accepted and 1000.5 is not. The rounded
    // 29.97 and the exact quotient must give the same fraction, or they would be offered as two
    // rates.
    const Case cases[] = {
        {30, RateFraction{30, 1}},
        {29.97, RateFraction{30000, 1001}},
        {30000.0 / 1001, RateFraction{30000, 1001}},
        {59.94, RateFraction{60000, 1001}},
        {23.976, RateFraction{24000, 1001}},
        {12.5, RateFraction{25, 2}},
        {0.5, RateFraction{1, 2}},
        {1000, RateFraction{1000, 1}},
        {0, std::nullopt},
        {-30, std::nullopt},
        {1000.5, std::nullopt},
        {INFINITY, std::nullopt},
        {NAN, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(rateFraction(c.rate), c.expected);
    }
}

}  // namespace
}  // namespace lumivar
