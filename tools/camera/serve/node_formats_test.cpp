/*
 * Checks the list that offeredFormats builds from a stream description, and the fraction that
 * rateFraction makes of a rate. The helpers build descriptions out of plain values and cut the
 * result down to one encoding or to bare sizes, so that the tests can compare order as well as
 * content. A test either passes the phone's size itself or leaves it out, so that the stream's
 * current format has to stand in. The tests share no state, and each builds its own description.
 */
#include "tools/camera/serve/node_formats.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace lumivar {
namespace {

using Encoding = NodeFormat::Encoding;
// offeredFormats reads only the width and height of a VideoFormat, so which of these two codes a
// description carries makes no difference to the expected lists.
constexpr FourCharCode kH264 = 0x61766331;  // 'avc1'
constexpr FourCharCode k420v = 0x34323076;  // '420v'

// Leaves frameRate alone, so the rate is taken from the published rates unless a test sets
// frameRate afterwards. Without current, the description has no size of its own to stand in for a
// missing phone size.
StreamDescription stream(std::vector<VideoFormat> formats, std::vector<double> rates,
                         std::optional<VideoFormat> current = std::nullopt) {
    StreamDescription description;
    description.id = 1;
    description.formats = std::move(formats);
    description.frameRates = std::move(rates);
    description.format = current;
    return description;
}

// Keeps the order of the list, which lets a caller compare the result with one contiguous run of
// it.
std::vector<NodeFormat> withEncoding(const std::vector<NodeFormat>& formats, Encoding encoding) {
    std::vector<NodeFormat> out;
    for (const NodeFormat& format : formats) {
        if (format.encoding == encoding) {
            out.push_back(format);
        }
    }
    return out;
}

// The plug-in's own stream with a phone: its fixed list of five sizes and five rates, the
// current format and rate following the phone's settings.
StreamDescription pluginStream(int width, int height, double rate) {
    StreamDescription published = stream({{k420v, 640, 480},
                                          {k420v, 960, 720},
                                          {k420v, 1920, 1080},
                                          {k420v, 2560, 1440},
                                          {k420v, 3840, 2160}},
                                         {24, 30, 50, 60, 120}, VideoFormat{k420v, width, height});
    // Has to win over the published list: with 30 here the offer runs at 30, although the list
    // goes up to 120.
    published.frameRate = rate;
    return published;
}

std::vector<PictureSize> sizesOf(const std::vector<NodeFormat>& formats) {
    std::vector<PictureSize> sizes;
    for (const NodeFormat& format : formats) {
        sizes.push_back({format.width, format.height});
    }
    return sizes;
}

TEST(OfferedFormats, ThePhonesSizeAndRateComeFirstAndNoOtherRateIsOffered) {
    const auto formats = offeredFormats(pluginStream(1920, 1080, 30), std::nullopt);
    // Ends the test on an empty list, since front() below would be undefined on one.
    ASSERT_FALSE(formats.empty());
    // What a V4L2 program that takes the first format records.
    EXPECT_EQ(formats.front(), (NodeFormat{Encoding::i420, 1920, 1080, 30, 1}));
    // Goes over the whole list, the H.264 entry included, so a second rate on any encoding would
    // show up here.
    for (const NodeFormat& format : formats) {
        EXPECT_EQ(format.rateNumerator, 30) << format.width << "x" << format.height;
        EXPECT_EQ(format.rateDenominator, 1);
    }
    // The user picked another rate: the formats follow.
    for (const NodeFormat& format : offeredFormats(pluginStream(1920, 1080, 60), std::nullopt)) {
        EXPECT_EQ(format.rateNumerator, 60);
    }
}

TEST(OfferedFormats, CommonSizesUpToThePhonesOwnEachEncodingTogetherAndH264AtThePhonesSize) {
    struct Case {
        const char* name;
        StreamDescription stream;
        std::optional<PictureSize> phone;
        // The sizes expected of each raw encoding, in order. The first is the phone's own and so
        // also the one size expected for H.264.
        std::vector<PictureSize> raw;
    };
    // The lists mix two sources and are sorted by area: 1280x720 and 640x360 come from the common
    // sizes, 960x720 and 2560x1440 from the published ones, while 1920x1080 and 640x480 are in
    // both and must appear once. A size has to fit in both directions, so a 960x720 phone loses
    // 1280x720 for its width although the height fits. The 16384 case falls through to the
    // stream's current format, 1280x720.
    const Case cases[] = {
        {"a 1080p phone",
         pluginStream(1920, 1080, 30),
         std::nullopt,
         {{1920, 1080}, {1280, 720}, {960, 720}, {640, 480}, {640, 360}}},
        {"a 4K phone: nothing above the common sizes but its own",
         pluginStream(3840, 2160, 30),
         std::nullopt,
         {{3840, 2160},
          {2560, 1440},
          {1920, 1080},
          {1280, 720},
          {960, 720},
          {640, 480},
          {640, 360}}},
        {"the size its stream carries outranks its settings",
         pluginStream(1920, 1080, 30),
         PictureSize{640, 480},
         {{640, 480}, {640, 360}}},
        {"no phone yet: the stream's own current format",
         pluginStream(960, 720, 30),
         std::nullopt,
         {{960, 720}, {640, 480}, {640, 360}}},
        {"a carried size above the limit is no size",
         pluginStream(1280, 720, 30),
         PictureSize{16384, 16384},
         {{1280, 720}, {960, 720}, {640, 480}, {640, 360}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto formats = offeredFormats(c.stream, c.phone);
        // I420 at every size, then NV12, then YUY2: a V4L2 listing shows each once.
        for (size_t group = 0; group < 3; ++group) {
            const Encoding encoding =
                std::array{Encoding::i420, Encoding::nv12, Encoding::yuy2}[group];
            // With five sizes the groups start at entries 0, 5 and 10, and the H.264 entry follows
            // at 15.
            const auto first = formats.begin() + static_cast<ptrdiff_t>(group * c.raw.size());
            // The copy below reads c.raw.size() entries from first, so a list too short for this
            // group has to end the test before it.
            ASSERT_LE(static_cast<size_t>(first - formats.begin()) + c.raw.size(), formats.size());
            const std::vector<NodeFormat> run(first, first + static_cast<ptrdiff_t>(c.raw.size()));
            // The run must equal everything the list holds in this encoding, which also rules out
            // a stray entry outside its group.
            EXPECT_EQ(run, withEncoding(formats, encoding));
            EXPECT_EQ(sizesOf(run), c.raw);
        }
        EXPECT_EQ(sizesOf(withEncoding(formats, Encoding::h264)),
                  std::vector<PictureSize>{c.raw.front()});
        // Five sizes make 3 * 5 + 1 = 16 entries; the exact count rules out entries that the
        // checks above do not look at.
        EXPECT_EQ(formats.size(), 3 * c.raw.size() + 1);
    }
}

TEST(OfferedFormats, UnusableSizesAndRatesAreLeftOutAndRepeatsOfferedOnce) {
    // Of the rates only 25 has a fraction: -1 is not above 0, NAN is not finite and 5000 is above
    // 1000. Of the sizes only 640x480 is usable, and it is listed twice besides being the current
    // format. The 640x360 expected below comes from the common sizes.
    StreamDescription published = stream(
        {{k420v, 640, 480}, {k420v, 0, 480}, {k420v, 641, 480}, {k420v, 640, 480}, {k420v, -2, -2}},
        {-1, NAN, 5000, 25}, VideoFormat{k420v, 640, 480});
    const auto formats = offeredFormats(published, std::nullopt);
    EXPECT_EQ(withEncoding(formats, Encoding::i420),
              (std::vector<NodeFormat>{{Encoding::i420, 640, 480, 25, 1},
                                       {Encoding::i420, 640, 360, 25, 1}}));
}

TEST(OfferedFormats, WithoutAnySizeRawFormatsAreStillOfferedSoThatAConsumerCanStartTheStream) {
    // The only published size is 0x0 and there is no current format, so no phone size is found.
    // The H.264 entry depends on that size and is therefore missing from the expected list.
    const auto formats = offeredFormats(stream({{kH264, 0, 0}}, {30}), std::nullopt);
    EXPECT_EQ(formats, (std::vector<NodeFormat>{{Encoding::i420, 1280, 720, 30, 1},
                                                {Encoding::nv12, 1280, 720, 30, 1},
                                                {Encoding::yuy2, 1280, 720, 30, 1}}));
}

TEST(OfferedFormats, WithoutACurrentRateTheFastestPublishedOneOrThirty) {
    // One description is changed step by step, each step outranking the one before: no rates at
    // all gives 30, a published list gives its fastest usable rate, 60 with NAN skipped, and a
    // current rate of 25 wins even over the faster 60.
    StreamDescription published = stream({{kH264, 640, 480}}, {}, VideoFormat{kH264, 640, 480});
    EXPECT_EQ(offeredFormats(published, std::nullopt).front().rateNumerator, 30);
    published.frameRates = {24, 60, NAN};
    EXPECT_EQ(offeredFormats(published, std::nullopt).front().rateNumerator, 60);
    published.frameRate = 25.0;
    EXPECT_EQ(offeredFormats(published, std::nullopt).front().rateNumerator, 25);
}

TEST(OfferedFormats, AFloodOfSizesAndRatesIsBounded) {
    std::vector<VideoFormat> sizes;
    std::vector<double> rates;
    for (int i = 1; i <= 500; ++i) {
        sizes.push_back({kH264, 2 * i, 2 * i});
        rates.push_back(i);
    }
    // All 500 squares are even and fit in 1000x1000, so only the cap of 16 sizes holds the list
    // down: three raw encodings of 16 and one H.264 entry make at most 49. The 500 rates add
    // nothing, since one rate is chosen for the whole list.
    EXPECT_LE(offeredFormats(stream(sizes, rates), PictureSize{1000, 1000}).size(), 16u * 3 + 1);
}

TEST(RateFraction, WholeNTSCAndOtherRates) {
    struct Case {
        double rate;
        std::optional<RateFraction> expected;
    };
    // 29.97 * 1.001 rounds to 30, and 30000 / 1001 = 29.97003 lies within the 0.001 tolerance, so
    // it becomes 30000/1001. 12.5 is near neither a whole nor an NTSC rate; as 12500 thousandths,
    // divided by the common divisor 500, it becomes 25/2. 1000 is the highest rate accepted.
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
        // Compares numerator and denominator separately, so an unreduced fraction such as
        // 12500/1000 would fail.
        EXPECT_EQ(rateFraction(c.rate), c.expected);
    }
}

}  // namespace
}  // namespace lumivar
