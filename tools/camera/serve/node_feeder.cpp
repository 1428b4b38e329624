#include "tools/camera/serve/node_feeder.h"

#include <algorithm>

#include "platform/frameworks/format_description.h"
#include "platform/frameworks/pixel_buffer.h"
#include "shared/video/picture_size.h"
#include "tools/camera/compressed_sample.h"

namespace lumivar {
namespace {

RawPixelFormat rawFormatOf(NodeFormat::Encoding encoding) {
    switch (encoding) {
        case NodeFormat::Encoding::nv12:
            return RawPixelFormat::nv12;
        case NodeFormat::Encoding::yuy2:
            return RawPixelFormat::yuy2;
        default:
            return RawPixelFormat::i420;
    }
}

// The sample's 32-bit ARGB pixel buffer; null for anything else.
CVPixelBufferRef argbPictureOf(CMSampleBufferRef sample) {
    CFTypeRef image = CMSampleBufferGetImageBuffer(sample);
    if (image == nullptr || CFGetTypeID(image) != CVPixelBufferGetTypeID()) {
        return nullptr;
    }
    auto picture = static_cast<CVPixelBufferRef>(const_cast<void*>(image));
    return CVPixelBufferGetPixelFormatType(picture) == kCVPixelFormatType_32ARGB ? picture
                                                                                 : nullptr;
}

RawImageLayout layoutOf(const NodeFormat& format) {
    return {rawFormatOf(format.encoding), format.width, format.height};
}

std::chrono::duration<double> frameIntervalOf(const NodeFormat& format) {
    return std::chrono::duration<double>(static_cast<double>(format.rateDenominator) /
                                         std::max(format.rateNumerator, 1));
}

// Opaque black in A, R, G, B bytes, scaled to any size: what a silent phone shows.
constexpr int kSilentSide = 16;
const std::vector<uint8_t>& silentPicture() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> argb(size_t{kSilentSide} * kSilentSide * 4, 0);
        for (size_t i = 0; i < argb.size(); i += 4) {
            argb[i] = 0xff;
        }
        return argb;
    }();
    return pixels;
}

}  // namespace

NodeFeeder::NodeFeeder(SizeChanged phoneSizeChanged, unsigned decoderCores,
                       std::chrono::milliseconds silenceBeforeBlack, Pacing pacing)
    : phoneSizeChanged_(std::move(phoneSizeChanged)),
      silenceBeforeBlack_(silenceBeforeBlack),
      pacing_(pacing),
      decoder_(decoderCores) {}

void NodeFeeder::attach(std::shared_ptr<CameraNode> node) {
    std::lock_guard lock(mutex_);
    node_ = std::move(node);
    restartRequested_ = true;
}

void NodeFeeder::setNegotiated(std::optional<NodeFormat> format) {
    std::lock_guard lock(mutex_);
    negotiated_ = format;
    restartRequested_ = true;
}

void NodeFeeder::beginSession() {
    std::lock_guard lock(mutex_);
    restartRequested_ = true;
    sessionBegun_ = true;
}

std::optional<NodeFormat> NodeFeeder::negotiated() const {
    std::lock_guard lock(mutex_);
    return negotiated_;
}

NodeFeeder::Target NodeFeeder::takeTarget() {
    std::lock_guard lock(mutex_);
    if (restartRequested_) {
        restartRequested_ = false;
        restart();
    }
    if (sessionBegun_) {
        sessionBegun_ = false;
        phoneSize_.reset();
        lastVideo_.reset();
        black_.reset();
    }
    return {node_, negotiated_};
}

void NodeFeeder::restart() {
    converter_.restart();
    decoderMissedSamples_ = true;
}

void NodeFeeder::consume(CMSampleBufferRef sample) {
    const Target target = takeTarget();
    const bool picture = isPictureSample(sample);
    // A waiting picture goes before anything newer: before the black, and before this sample's
    // decode where its time has come.
    pushWaiting(target, !picture);
    if (!picture && !notePhoneSize(sample)) {
        ++ownRefused_;
        decoderMissedSamples_ = true;  // what follows may refer to it
        return;
    }
    feed(target, sample, picture);
    if (!picture) {
        // Measured from when the sample was done with: a slow decode is no silence.
        lastVideo_ = std::chrono::steady_clock::now();
    }
}

void NodeFeeder::feed(const Target& target, CMSampleBufferRef sample, bool picture) {
    if (!target.node || !target.format) {
        decoderMissedSamples_ = true;  // this sample goes undecoded
        return;
    }
    // A consumer that joins an H.264 stream between IDR pictures could decode nothing.
    const int consumers = target.node->consumers();
    if (consumers > consumersSeen_) {
        converter_.restart();
    }
    consumersSeen_ = consumers;

    const NodeFormat& format = *target.format;
    if (format.encoding == NodeFormat::Encoding::h264) {
        decoderMissedSamples_ = true;
        if (!picture) {
            black_.reset();
            feedCoded(*target.node, sample);
        }
        return;
    }
    if (picture) {
        feedBlack(*target.node, sample, layoutOf(format));
    } else {
        feedRaw(*target.node, sample, format);
    }
}

void NodeFeeder::pushWaiting(const Target& target, bool whenDue) {
    if (!waiting_) {
        return;
    }
    if (!target.node || !target.format || target.format->encoding == NodeFormat::Encoding::h264) {
        waiting_.reset();
        return;
    }
    if (whenDue && pushedTooRecently(*target.format)) {
        return;
    }
    const std::shared_ptr<const AVFrame> frame = std::move(waiting_);
    waiting_.reset();
    pushPicture(*target.node, *frame, layoutOf(*target.format));
}

bool NodeFeeder::pushedTooRecently(const NodeFormat& format) const {
    return pacing_ == Pacing::bunchedWait &&
           std::chrono::steady_clock::now() - lastPushed_ < frameIntervalOf(format) / 2;
}

void NodeFeeder::idle() {
    const Target target = takeTarget();
    pushWaiting(target, true);
    if (!black_ && !phoneIsSilent() && !blackUntilPicture_) {
        return;
    }
    if (!target.node || !target.format || target.format->encoding == NodeFormat::Encoding::h264) {
        black_.reset();
        return;
    }
    const NodeFormat& format = *target.format;
    if (std::chrono::steady_clock::now() - blackSent_ < frameIntervalOf(format)) {
        return;
    }
    const RawImageLayout layout = layoutOf(format);
    if (!black_) {
        const auto& pixels = silentPicture();
        pushARGB(*target.node, pixels, kSilentSide, kSilentSide, size_t{kSilentSide} * 4, layout);
        return;
    }
    if (!pushBlack(*target.node, layout)) {
        black_.reset();  // not a picture this feeder can convert: do not try at every wake
    }
}

void NodeFeeder::finish() {
    pushWaiting(takeTarget(), false);
}

bool NodeFeeder::phoneIsSilent() const {
    return lastVideo_ && std::chrono::steady_clock::now() - *lastVideo_ >= silenceBeforeBlack_;
}

bool NodeFeeder::notePhoneSize(CMSampleBufferRef sample) {
    const CMVideoDimensions dimensions =
        CMVideoFormatDescriptionGetDimensions(CMSampleBufferGetFormatDescription(sample));
    const PictureSize size{dimensions.width, dimensions.height};
    if (size.width <= 0 || size.height <= 0) {
        return true;
    }
    const bool plausible = isPlausiblePictureSize(size.width, size.height);
    if (size != phoneSize_) {
        phoneSize_ = size;
        if (phoneSizeChanged_) {
            phoneSizeChanged_(size);  // the service refuses it with its log line
        }
    }
    return plausible;
}

void NodeFeeder::feedCoded(CameraNode& node, CMSampleBufferRef sample) {
    switch (converter_.convert(sample, coded_)) {
        case AnnexBConverter::Result::skipped:
            return;
        case AnnexBConverter::Result::corrupt:
            ++ownRefused_;
            converter_.restart();  // the pictures after it refer to what was lost
            return;
        case AnnexBConverter::Result::converted:
            break;
    }
    const bool sent = pushConverted(node, coded_.size(), [this](std::span<uint8_t> buffer) {
        std::copy(coded_.begin(), coded_.end(), buffer.begin());
        return true;
    });
    if (!sent) {
        converter_.restart();  // the consumers missed a picture the next ones refer to
    }
}

void NodeFeeder::feedRaw(CameraNode& node, CMSampleBufferRef sample, const NodeFormat& format) {
    // A flushed decoder drops pictures until the next IDR, as it does after a refused sample.
    if (decoderMissedSamples_) {
        decoder_.flush();
        decoderMissedSamples_ = false;
    }
    // Every picture the sample completes: more than one where the decoder changes its frame
    // threads and the old ones hand over what they still held, which consumers would otherwise
    // never see.
    const std::vector<DecodedPicture> pictures = decoder_.decodePictures(sample);
    decoderRefused_ = decoder_.samplesRefused();
    for (const DecodedPicture& picture : pictures) {
        if (!picture.frame) {
            continue;  // black goes on until the phone's next picture can be shown
        }
        black_.reset();
        blackUntilPicture_ = false;
        // One picture waits at most: one that waits already goes first, and the newer one waits
        // in its place where it would follow too closely.
        const RawImageLayout layout = layoutOf(format);
        if (waiting_) {
            pushPicture(node, *std::exchange(waiting_, nullptr), layout);
        }
        if (pushedTooRecently(format)) {
            waiting_ = picture.frame;
            continue;
        }
        pushPicture(node, *picture.frame, layout);
    }
}

void NodeFeeder::pushPicture(CameraNode& node, const AVFrame& frame, const RawImageLayout& layout) {
    pushConverted(node, layout.size(), [&](std::span<uint8_t> buffer) {
        return scaler_.convert(frame, layout, buffer);
    });
}

void NodeFeeder::feedBlack(CameraNode& node, CMSampleBufferRef sample,
                           const RawImageLayout& layout) {
    // The phone went away; what it sends when it is back starts a new sequence.
    restart();
    black_ = CFRef<CMSampleBufferRef>::retain(sample);
    if (!pushBlack(node, layout)) {
        ++ownRefused_;
        black_.reset();
    }
}

bool NodeFeeder::pushBlack(CameraNode& node, const RawImageLayout& layout) {
    CVPixelBufferRef picture = argbPictureOf(black_.get());
    if (picture == nullptr ||
        CVPixelBufferLockBaseAddress(picture, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        return false;
    }
    const size_t bytesPerRow = CVPixelBufferGetBytesPerRow(picture);
    const auto width = static_cast<int>(CVPixelBufferGetWidth(picture));
    const auto height = static_cast<int>(CVPixelBufferGetHeight(picture));
    const std::span<const uint8_t> pixels(
        static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(picture)),
        bytesPerRow * static_cast<size_t>(height));
    pushARGB(node, pixels, width, height, bytesPerRow, layout);
    CVPixelBufferUnlockBaseAddress(picture, kCVPixelBufferLock_ReadOnly);
    return true;
}

void NodeFeeder::pushARGB(CameraNode& node, std::span<const uint8_t> pixels, int width, int height,
                          size_t bytesPerRow, const RawImageLayout& layout) {
    blackSent_ = std::chrono::steady_clock::now();
    pushConverted(node, layout.size(), [&](std::span<uint8_t> buffer) {
        return scaler_.convertARGB(pixels, width, height, bytesPerRow, layout, buffer);
    });
}

bool NodeFeeder::pushConverted(CameraNode& node, size_t size,
                               const std::function<bool(std::span<uint8_t>)>& convert) {
    bool converted = false;
    const bool pushed = node.push([&](std::span<uint8_t> buffer) -> size_t {
        if (buffer.size() < size || !convert(buffer.first(size))) {
            return 0;
        }
        converted = true;
        return size;
    });
    if (pushed) {
        lastPushed_ = std::chrono::steady_clock::now();
    }
    if (pushed && !converted) {
        ++conversionsFailed_;
    }
    return pushed && converted;
}

}  // namespace lumivar
