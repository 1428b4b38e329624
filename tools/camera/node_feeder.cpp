/*
 * Turns the camera's samples into what the attached node has negotiated: H.264 goes out as Annex
 * B, raw formats are decoded and scaled, and a black picture is converted from its ARGB pixels and
 * repeated by idle(). attach(), setNegotiated() and beginSession() only change fields under the
 * mutex and ask for a restart; consume() and idle() pick that up through takeTarget() and then
 * work on a copy. The converter, the decoder and the black picture are used outside the mutex, so
 * consume() and idle() must not run at the same time.
 */
#include "tools/camera/node_feeder.h"

#include <algorithm>

#include "platform/format_description.h"
#include "platform/pixel_buffer.h"
#include "tools/camera/compressed_sample.h"

namespace lumivar {
namespace {

// H.264 would come out as I420 here, so callers have to branch off the coded format first, as
// consume() and idle() do.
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
    // A borrowed reference: it is valid only as long as the sample is held.
    CFTypeRef image = CMSampleBufferGetImageBuffer(sample);
    if (image == nullptr || CFGetTypeID(image) != CVPixelBufferGetTypeID()) {
        return nullptr;
    }
    auto picture = static_cast<CVPixelBufferRef>(const_cast<void*>(image));
    return CVPixelBufferGetPixelFormatType(picture) == kCVPixelFormatType_32ARGB ? picture
                                                                                 : nullptr;
}

}  // namespace

NodeFeeder::NodeFeeder(SizeChanged phoneSizeChanged, unsigned decoderCores)
    : phoneSizeChanged_(std::move(phoneSizeChanged)), decoder_(decoderCores) {}

// Sets a flag instead of calling restart(), since a consume() on another thread may be using the
// converter and the decoder at this moment.
void NodeFeeder::attach(std::shared_ptr<CameraNode> node) {
    std::lock_guard lock(mutex_);
    node_ = std::move(node);
    restartRequested_ = true;
}

// With nullopt nothing is sent until a format is set again.
void NodeFeeder::setNegotiated(std::optional<NodeFormat> format) {
    std::lock_guard lock(mutex_);
    negotiated_ = format;
    restartRequested_ = true;
}

void NodeFeeder::beginSession() {
    std::lock_guard lock(mutex_);
    restartRequested_ = true;
}

std::optional<NodeFormat> NodeFeeder::negotiated() const {
    std::lock_guard lock(mutex_);
    return negotiated_;
}

// Reads the target and clears the flag under one lock, so a new node or format is never used
// without the restart that was asked for along with it.
NodeFeeder::Target NodeFeeder::takeTarget() {
    std::lock_guard lock(mutex_);
    if (restartRequested_) {
        restartRequested_ = false;
        restart();
    }
    return {node_, negotiated_};
}

// Covers both paths, whichever is in use. The decoder is only marked here; feedRaw() flushes it
// when the next raw sample comes.
void NodeFeeder::restart() {
    converter_.restart();
    decoderMissedSamples_ = true;
}

void NodeFeeder::consume(CMSampleBufferRef sample) {
    if (!isPictureSample(sample)) {
        black_.reset();  // the phone is back
    }
    // Comes before takeTarget() and outside the mutex, so the callback may call setNegotiated(),
    // and what it sets already holds for this sample.
    notePhoneSize(sample);
    const Target target = takeTarget();
    if (!target.node || !target.format) {
        decoderMissedSamples_ = true;  // this sample goes undecoded
        return;
    }
    // A consumer that joins an H.264 stream between IDR pictures could decode nothing.
    const int consumers = target.node->consumers();
    if (consumers > consumersSeen_) {
        converter_.restart();
    }
    // A falling count is stored too: after 2 and then 1, the next 2 is a newcomer again.
    consumersSeen_ = consumers;

    const NodeFormat& format = *target.format;
    if (format.encoding == NodeFormat::Encoding::h264) {
        // The decoder sees none of what goes out coded, so the next raw sample has to flush it
        // first.
        decoderMissedSamples_ = true;
        feedCoded(*target.node, sample);
        return;
    }
    const RawImageLayout layout{rawFormatOf(format.encoding), format.width, format.height};
    if (isPictureSample(sample)) {
        feedBlack(*target.node, sample, layout);
    } else {
        feedRaw(*target.node, sample, layout);
    }
}

// Does nothing unless feedBlack() has kept a picture. It has to be called more often than the
// frame rate, since each call sends one picture at most.
void NodeFeeder::idle() {
    if (!black_) {
        return;
    }
    const Target target = takeTarget();
    if (!target.node || !target.format || target.format->encoding == NodeFormat::Encoding::h264) {
        black_.reset();
        return;
    }
    const NodeFormat& format = *target.format;
    // A rate of 30000/1001 gives about 33.4 ms. A numerator of 0 is taken as 1, so 0/1 repeats
    // once a second and nothing is divided by zero.
    const auto interval = std::chrono::duration<double>(
        static_cast<double>(format.rateDenominator) / std::max(format.rateNumerator, 1));
    if (std::chrono::steady_clock::now() - blackSent_ < interval) {
        return;
    }
    const RawImageLayout layout{rawFormatOf(format.encoding), format.width, format.height};
    if (!pushBlack(*target.node, layout)) {
        black_.reset();  // not a picture this feeder can convert: do not try at every wake
    }
}

void NodeFeeder::notePhoneSize(CMSampleBufferRef sample) {
    if (isPictureSample(sample)) {
        return;
    }
    const CMVideoDimensions dimensions =
        CMVideoFormatDescriptionGetDimensions(CMSampleBufferGetFormatDescription(sample));
    const PictureSize size{dimensions.width, dimensions.height};
    // Only a change is reported. The black picture was left out above because its size says
    // nothing about the phone's.
    if (size.width <= 0 || size.height <= 0 || size == phoneSize_) {
        return;
    }
    phoneSize_ = size;
    if (phoneSizeChanged_) {
        phoneSizeChanged_(size);
    }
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
    // The size is known only after the conversion, so the picture is built in coded_ first and
    // then copied into the node's buffer.
    const bool sent = pushConverted(node, coded_.size(), [this](std::span<uint8_t> buffer) {
        std::copy(coded_.begin(), coded_.end(), buffer.begin());
        return true;
    });
    if (!sent) {
        converter_.restart();  // the consumers missed a picture the next ones refer to
    }
}

void NodeFeeder::feedRaw(CameraNode& node, CMSampleBufferRef sample, const RawImageLayout& layout) {
    // A flushed decoder drops pictures until the next IDR, as it does after a refused sample.
    if (decoderMissedSamples_) {
        decoder_.flush();
        decoderMissedSamples_ = false;
    }
    const DecodedPicture picture = decoder_.decode(sample);
    decoderRefused_ = decoder_.samplesRefused();
    if (!picture.frame) {
        return;
    }
    const AVFrame& frame = *picture.frame;
    // The result is not needed: raw pictures do not refer to one another, so one that is not sent
    // calls for no restart, unlike in feedCoded().
    pushConverted(node, layout.size(), [&](std::span<uint8_t> buffer) {
        return scaler_.convert(frame, layout, buffer);
    });
}

void NodeFeeder::feedBlack(CameraNode& node, CMSampleBufferRef sample,
                           const RawImageLayout& layout) {
    // The phone went away; what it sends when it is back starts a new sequence.
    restart();
    // Retained because idle() sends it again after the caller may have let go of the sample.
    black_ = CFRef<CMSampleBufferRef>::retain(sample);
    if (!pushBlack(node, layout)) {
        ++ownRefused_;
        black_.reset();
    }
}

// False means that the picture is not ARGB or cannot be locked. A push that fails still gives
// true, so black_ stays and idle() tries again.
bool NodeFeeder::pushBlack(CameraNode& node, const RawImageLayout& layout) {
    CVPixelBufferRef picture = argbPictureOf(black_.get());
    if (picture == nullptr ||
        CVPixelBufferLockBaseAddress(picture, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        return false;
    }
    const size_t bytesPerRow = CVPixelBufferGetBytesPerRow(picture);
    const auto width = static_cast<int>(CVPixelBufferGetWidth(picture));
    const auto height = static_cast<int>(CVPixelBufferGetHeight(picture));
    // Rows may be padded, so the span is counted in bytesPerRow and not in width times 4.
    const std::span<const uint8_t> pixels(
        static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(picture)),
        bytesPerRow * static_cast<size_t>(height));
    // Set whether or not the push succeeds, so a failed one also waits a full interval.
    blackSent_ = std::chrono::steady_clock::now();
    pushConverted(node, layout.size(), [&](std::span<uint8_t> buffer) {
        return scaler_.convertARGB(pixels, width, height, bytesPerRow, layout, buffer);
    });
    // Only after the push, whose callback reads the locked pixels.
    CVPixelBufferUnlockBaseAddress(picture, kCVPixelBufferLock_ReadOnly);
    return true;
}

// True only if the node took the picture and convert filled it. A buffer that is too small or a
// failed conversion gives the node 0 bytes; if the push still succeeds, it counts as a failed
// conversion, while a push the node refuses does not.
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
    if (pushed && !converted) {
        ++conversionsFailed_;
    }
    return pushed && converted;
}

}  // namespace lumivar
