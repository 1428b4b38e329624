/*
 * Turns a stream's published sizes and rates, plus the phone's picture size if known, into one
 * ordered list of fixed formats. Sizes and rates are first filtered, stripped of repeats and
 * capped, each with a fallback so that raw formats can always be offered. offeredFormats then
 * combines them, raw encodings first and H.264 last. Order is preference throughout, and the caps
 * keep the front of each list. Nothing is stored between calls.
 */
#include "tools/camera/node_formats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumivar {
namespace {

// Bounds on what a plug-in's lists can make of the offer.
constexpr size_t kMostSizes = 16;
// With 16 sizes and three raw encodings this allows 16 x 8 x 3 raw formats and 8 H.264 ones, 392
// in all.
constexpr size_t kMostRates = 8;
constexpr double kDefaultRate = 30.0;
// Offered when the stream publishes no size at all and the phone's is not known yet: without a
// format no consumer could start the stream that would make the phone's size known. Raw
// pictures of any size are scaled into it.
constexpr PictureSize kFallbackSize{1280, 720};
constexpr NodeFormat::Encoding kRawEncodings[] = {
    NodeFormat::Encoding::i420, NodeFormat::Encoding::nv12, NodeFormat::Encoding::yuy2};

bool near(double a, double b) {
    return std::abs(a - b) < 0.001;
}

void addSize(std::vector<PictureSize>& sizes, PictureSize size) {
    // The size must be even because I420 and NV12 halve the chroma in both directions and YUY2
    // shares it between two neighbouring pixels.
    const bool usable =
        size.width > 0 && size.height > 0 && size.width % 2 == 0 && size.height % 2 == 0;
    // Once the list is full, later sizes are dropped silently, so callers must add the preferred
    // ones first. A repeat keeps its earlier place.
    if (usable && sizes.size() < kMostSizes &&
        std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        sizes.push_back(size);
    }
}

PictureSize sizeOf(const VideoFormat& format) {
    return {format.width, format.height};
}

std::vector<PictureSize> rawSizes(const StreamDescription& stream,
                                  std::optional<PictureSize> phone) {
    std::vector<PictureSize> sizes;
    if (phone) {
        addSize(sizes, *phone);
    }
    if (stream.format) {
        addSize(sizes, sizeOf(*stream.format));
    }
    for (const VideoFormat& format : stream.formats) {
        addSize(sizes, sizeOf(format));
    }
    if (sizes.empty()) {
        sizes.push_back(kFallbackSize);
    }
    return sizes;
}

std::optional<PictureSize> codedSize(const StreamDescription& stream,
                                     std::optional<PictureSize> phone) {
    // The phone's size is taken as it is: an odd one, left out of the raw sizes, is still offered
    // as H.264.
    if (phone) {
        return phone;
    }
    if (stream.format && stream.format->width > 0 && stream.format->height > 0) {
        return sizeOf(*stream.format);
    }
    return std::nullopt;
}

// Fastest first, so that a consumer that takes the first match gets the phone's full rate.
std::vector<RateFraction> rates(const StreamDescription& stream) {
    std::vector<double> given = stream.frameRates;
    // The current rate counts only when no list is published. A list with nothing usable in it
    // leads to the default rate instead.
    if (given.empty() && stream.frameRate) {
        given.push_back(*stream.frameRate);
    }
    // Unusable rates go before sorting: NaN has no place in an order.
    std::erase_if(given, [](double rate) { return !rateFraction(rate); });
    std::sort(given.begin(), given.end(), std::greater<>());
    std::vector<RateFraction> out;
    for (const double rate : given) {
        const RateFraction fraction = *rateFraction(rate);
        // Repeats are found as fractions, so 29.97 and 30000.0 / 1001 become one entry. The list
        // is sorted, so the cap drops the slowest.
        if (out.size() < kMostRates && std::find(out.begin(), out.end(), fraction) == out.end()) {
            out.push_back(fraction);
        }
    }
    if (out.empty()) {
        out.push_back(*rateFraction(kDefaultRate));
    }
    return out;
}

NodeFormat formatOf(NodeFormat::Encoding encoding, PictureSize size, RateFraction rate) {
    return {encoding, size.width, size.height, rate.numerator, rate.denominator};
}

}  // namespace

std::optional<RateFraction> rateFraction(double framesPerSecond) {
    // The upper bound also keeps the products with 1000 below well within an int.
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0 || framesPerSecond > 1000) {
        return std::nullopt;
    }
    const double whole = std::round(framesPerSecond);
    if (near(framesPerSecond, whole) && whole >= 1) {
        return RateFraction{static_cast<int>(whole), 1};
    }
    // For 29.97 the product is 29.99997, which rounds to 30 and gives 30000/1001.
    const double ntsc = std::round(framesPerSecond * 1.001);
    if (near(framesPerSecond, ntsc * 1000 / 1001)) {
        return RateFraction{static_cast<int>(ntsc) * 1000, 1001};
    }
    const int thousandths = static_cast<int>(std::round(framesPerSecond * 1000));
    if (thousandths <= 0) {
        return std::nullopt;
    }
    // Reduces the fraction: 12.5 becomes 12500 thousandths, the divisor is 500, and the result is
    // 25/2.
    const int divisor = std::gcd(thousandths, 1000);
    return RateFraction{thousandths / divisor, 1000 / divisor};
}

std::vector<NodeFormat> offeredFormats(const StreamDescription& stream,
                                       std::optional<PictureSize> phone) {
    const std::vector<RateFraction> frameRates = rates(stream);
    std::vector<NodeFormat> formats;
    for (const PictureSize size : rawSizes(stream, phone)) {
        for (const RateFraction rate : frameRates) {
            for (const NodeFormat::Encoding encoding : kRawEncodings) {
                formats.push_back(formatOf(encoding, size, rate));
            }
        }
    }
    if (const auto coded = codedSize(stream, phone)) {
        for (const RateFraction rate : frameRates) {
            formats.push_back(formatOf(NodeFormat::Encoding::h264, *coded, rate));
        }
    }
    return formats;
}

}  // namespace lumivar
