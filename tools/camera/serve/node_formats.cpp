#include "tools/camera/serve/node_formats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "shared/video/picture_size.h"

namespace lumivar {
namespace {

// Bounds on what a plug-in's lists can make of the offer.
constexpr size_t kMostSizes = 16;
constexpr double kDefaultRate = 30.0;
// Offered when the stream publishes no size at all and the phone's is not known yet: without a
// format no consumer could start the stream that would make the phone's size known. Raw
// pictures of any size are scaled into it.
constexpr PictureSize kFallbackSize{1280, 720};
// What applications ask a webcam for; the service scales the phone's picture into them.
constexpr PictureSize kCommonSizes[] = {{1920, 1080}, {1280, 720}, {640, 480}, {640, 360}};
constexpr NodeFormat::Encoding kRawEncodings[] = {
    NodeFormat::Encoding::i420, NodeFormat::Encoding::nv12, NodeFormat::Encoding::yuy2};

bool near(double a, double b) {
    return std::abs(a - b) < 0.001;
}

bool usable(PictureSize size) {
    return isPlausiblePictureSize(size.width, size.height) && size.width % 2 == 0 &&
           size.height % 2 == 0;
}

bool within(PictureSize size, PictureSize bound) {
    return size.width <= bound.width && size.height <= bound.height;
}

PictureSize sizeOf(const VideoFormat& format) {
    return {format.width, format.height};
}

// The phone's size: what its stream carries, else the stream's current format.
std::optional<PictureSize> phoneSize(const StreamDescription& stream,
                                     std::optional<PictureSize> phone) {
    if (phone && usable(*phone)) {
        return phone;
    }
    if (stream.format && usable(sizeOf(*stream.format))) {
        return sizeOf(*stream.format);
    }
    return std::nullopt;
}

// The phone's size first, then the common and published sizes it can fill, largest first.
std::vector<PictureSize> rawSizes(const StreamDescription& stream,
                                  std::optional<PictureSize> phone) {
    if (!phone) {
        return {kFallbackSize};
    }
    std::vector<PictureSize> smaller(std::begin(kCommonSizes), std::end(kCommonSizes));
    for (const VideoFormat& format : stream.formats) {
        smaller.push_back(sizeOf(format));
    }
    std::erase_if(smaller,
                  [&](PictureSize size) { return !usable(size) || !within(size, *phone); });
    std::stable_sort(smaller.begin(), smaller.end(), [](PictureSize a, PictureSize b) {
        return int64_t{a.width} * a.height > int64_t{b.width} * b.height;
    });
    std::vector<PictureSize> sizes{*phone};
    for (const PictureSize size : smaller) {
        if (sizes.size() < kMostSizes &&
            std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

// The rate the phone sends at: the stream's current rate, which the plug-in keeps at the phone's.
RateFraction phoneRate(const StreamDescription& stream) {
    if (stream.frameRate) {
        if (const auto rate = rateFraction(*stream.frameRate)) {
            return *rate;
        }
    }
    // A plug-in that keeps no current rate is taken to send at its fastest.
    std::optional<double> fastest;
    for (const double published : stream.frameRates) {
        if (rateFraction(published) && (!fastest || published > *fastest)) {
            fastest = published;
        }
    }
    return *rateFraction(fastest.value_or(kDefaultRate));
}

NodeFormat formatOf(NodeFormat::Encoding encoding, PictureSize size, RateFraction rate) {
    return {encoding, size.width, size.height, rate.numerator, rate.denominator};
}

}  // namespace

std::optional<RateFraction> rateFraction(double framesPerSecond) {
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0 || framesPerSecond > 1000) {
        return std::nullopt;
    }
    const double whole = std::round(framesPerSecond);
    if (near(framesPerSecond, whole) && whole >= 1) {
        return RateFraction{static_cast<int>(whole), 1};
    }
    const double ntsc = std::round(framesPerSecond * 1.001);
    if (near(framesPerSecond, ntsc * 1000 / 1001)) {
        return RateFraction{static_cast<int>(ntsc) * 1000, 1001};
    }
    const int thousandths = static_cast<int>(std::round(framesPerSecond * 1000));
    if (thousandths <= 0) {
        return std::nullopt;
    }
    const int divisor = std::gcd(thousandths, 1000);
    return RateFraction{thousandths / divisor, 1000 / divisor};
}

std::vector<NodeFormat> offeredFormats(const StreamDescription& stream,
                                       std::optional<PictureSize> phone) {
    const RateFraction rate = phoneRate(stream);
    const std::optional<PictureSize> own = phoneSize(stream, phone);
    const std::vector<PictureSize> sizes = rawSizes(stream, own);
    std::vector<NodeFormat> formats;
    for (const NodeFormat::Encoding encoding : kRawEncodings) {
        for (const PictureSize size : sizes) {
            formats.push_back(formatOf(encoding, size, rate));
        }
    }
    if (own) {
        formats.push_back(formatOf(NodeFormat::Encoding::h264, *own, rate));
    }
    return formats;
}

}  // namespace lumivar
