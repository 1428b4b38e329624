// NodeFeeder: the sample sink that feeds one camera node from the stream reader's consumer
// thread. Raw consumers get each coded sample decoded once and converted into the node's buffer
// at the size they negotiated (the phone's own size may change under them), and the black
// picture converted the same way, again at the negotiated rate until the phone's next picture is
// decoded, so that a consumer that paces itself by its frames sees black instead of a stall. The
// same black comes when the phone, its connection still open, sends no video for a while in the
// middle of a stream. H.264 consumers get Annex B access units that start at an IDR picture with
// its parameter sets. Nothing is decoded while nothing raw is negotiated, nor any picture larger
// than kLargestPictureSide a side. A picture decoded less than half a frame interval (of the
// negotiated rate) after the node's last buffer waits until that much has passed, so that two
// pictures the decoder gives at once (an IDR picture and the one decoded beside it on another
// frame thread) reach the consumers in two of PipeWire's cycles instead of one, where the first
// would be lost; pictures that come at the stream's pace go out at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "shared/video/picture_decoder.h"
#include "shared/video/picture_scaler.h"
#include "tools/camera/annexb_converter.h"
#include "tools/camera/pipewire/camera_node.h"
#include "tools/camera/sample_sink.h"
#include "tools/camera/serve/node_formats.h"

namespace lumivar {

class NodeFeeder : public SampleSink {
  public:
    // Called on the consumer thread when the phone's picture size first shows or changes; it
    // must only hand over.
    using SizeChanged = std::function<void(PictureSize size)>;

    // How long a stream that carried video may go without any before the consumers get black.
    static constexpr std::chrono::milliseconds kSilenceBeforeBlack{2000};

    // Whether a picture that comes right after the last buffer waits (bunchedWait), or every
    // picture goes out the moment it is decoded (immediate: a test that feeds a clip in one go).
    enum class Pacing { bunchedWait, immediate };

    explicit NodeFeeder(SizeChanged phoneSizeChanged, unsigned decoderCores = 0,
                        std::chrono::milliseconds silenceBeforeBlack = kSilenceBeforeBlack,
                        Pacing pacing = Pacing::bunchedWait);

    // The node to feed; none stops the feeding. Any thread.
    void attach(std::shared_ptr<CameraNode> node);
    // What the consumers negotiated (PipeWire's thread; only stores it). A new format starts
    // again at an IDR picture.
    void setNegotiated(std::optional<NodeFormat> format);
    // A new stream begins: the first picture sent is an IDR, and the phone's size is heard anew.
    // Any thread.
    void beginSession();
    // What setNegotiated last stored. Any thread.
    [[nodiscard]] std::optional<NodeFormat> negotiated() const;
    // The stream's source is being replaced (a plug-in update): from now on idle() sends black
    // at the negotiated rate, without waiting for silence, until the next picture is shown.
    // Any thread; whoever calls idle() meanwhile stands in for the stream reader.
    void blackUntilNextPicture() { blackUntilPicture_ = true; }

    void consume(CMSampleBufferRef sample) override;
    // Sends a waiting picture once its time has come, and the black picture again once a frame
    // interval has passed since the last one, while the phone is away or silent.
    void idle() override;
    // Sends a waiting picture at once: the stream ends, and it is the last one.
    void finish() override;

    // Samples refused: corrupt, or refused by the decoder. Any thread.
    [[nodiscard]] uint64_t samplesRefused() const { return ownRefused_ + decoderRefused_; }
    // Buffers that went back unused because the picture could not be converted into them.
    [[nodiscard]] uint64_t conversionsFailed() const { return conversionsFailed_; }

  private:
    struct Target {
        std::shared_ptr<CameraNode> node;
        std::optional<NodeFormat> format;
    };
    // The node and format for this sample; restarts the stream's start when they changed.
    [[nodiscard]] Target takeTarget();
    void restart();
    // Hands one sample (a picture sample: the plug-in's black) to the target's node.
    void feed(const Target& target, CMSampleBufferRef sample, bool picture);
    // Tells of a new size; false for a sample too large to take.
    [[nodiscard]] bool notePhoneSize(CMSampleBufferRef sample);
    // True once the stream that carried video has carried none for silenceBeforeBlack_.
    [[nodiscard]] bool phoneIsSilent() const;
    void feedCoded(CameraNode& node, CMSampleBufferRef sample);
    void feedRaw(CameraNode& node, CMSampleBufferRef sample, const NodeFormat& format);
    // Sends the waiting picture into the target's node: at once, or only once half a frame
    // interval has passed since the last buffer (whenDue). Dropped where the target takes no
    // raw pictures any more.
    void pushWaiting(const Target& target, bool whenDue);
    [[nodiscard]] bool pushedTooRecently(const NodeFormat& format) const;
    void pushPicture(CameraNode& node, const AVFrame& frame, const RawImageLayout& layout);
    void feedBlack(CameraNode& node, CMSampleBufferRef sample, const RawImageLayout& layout);
    [[nodiscard]] bool pushBlack(CameraNode& node, const RawImageLayout& layout);
    // Converts a picture of 32-bit ARGB pixels into the node's next buffer.
    void pushARGB(CameraNode& node, std::span<const uint8_t> pixels, int width, int height,
                  size_t bytesPerRow, const RawImageLayout& layout);
    // Pushes what convert writes; a conversion that writes nothing is counted.
    bool pushConverted(CameraNode& node, size_t size,
                       const std::function<bool(std::span<uint8_t>)>& convert);

    const SizeChanged phoneSizeChanged_;
    const std::chrono::milliseconds silenceBeforeBlack_;
    const Pacing pacing_;

    mutable std::mutex mutex_;  // the state below, set from other threads
    std::shared_ptr<CameraNode> node_;
    std::optional<NodeFormat> negotiated_;
    bool restartRequested_ = true;
    bool sessionBegun_ = true;

    // The consumer thread's own.
    PictureDecoder decoder_;
    PictureScaler scaler_;
    AnnexBConverter converter_;
    std::vector<uint8_t> coded_;
    // The decoder missed samples (none decoded, or another stream began): flush it before the
    // next decode, so that it waits for an IDR picture.
    bool decoderMissedSamples_ = true;
    int consumersSeen_ = 0;
    std::optional<PictureSize> phoneSize_;
    // The plug-in's black picture while the phone is away, and when black was last sent.
    CFRef<CMSampleBufferRef> black_;
    std::chrono::steady_clock::time_point blackSent_;
    // When this stream's last video sample came; none before its first.
    std::optional<std::chrono::steady_clock::time_point> lastVideo_;
    // The decoded picture that waits for its turn (at most one), and when the node last took a
    // buffer.
    std::shared_ptr<const AVFrame> waiting_;
    std::chrono::steady_clock::time_point lastPushed_;

    std::atomic<bool> blackUntilPicture_{false};
    std::atomic<uint64_t> ownRefused_{0};
    std::atomic<uint64_t> decoderRefused_{0};
    std::atomic<uint64_t> conversionsFailed_{0};
};

}  // namespace lumivar
