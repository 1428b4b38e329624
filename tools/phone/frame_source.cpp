/*
 * Serves access units one per call, either by drawing and encoding pictures live or by cycling
 * through a recorded clip. The live source queues what the encoder returns and refills when the
 * queue is empty. Both return an empty vector when they have nothing to give.
 */
#include "tools/phone/frame_source.h"

#include <algorithm>
#include <cmath>

#include "tools/phone/test_picture.h"

namespace lumivar::phone {
namespace {

constexpr double kKeyframeIntervalSeconds = 2.0;

}  // namespace

Expected<std::unique_ptr<EncodedPictureSource>> EncodedPictureSource::create(
    int width, int height, double fps, const std::string& preset) {
    testing::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = fps;
    settings.preset = preset;
    settings.tune = "zerolatency";
    // 30 fps gives 60 pictures; 0.2 fps would round to 0, so the minimum of 1 applies.
    settings.keyframeInterval =
        std::max(1, static_cast<int>(std::lround(fps * kKeyframeIntervalSeconds)));
    settings.painter = [picture = TestPicture(width, height)](const testing::PicturePlanes& planes,
                                                              uint64_t frameNumber) {
        picture.draw(frameNumber, planes);
    };
    auto encoder = testing::H264Encoder::create(std::move(settings));
    if (!encoder) {
        return Unexpected(std::move(encoder).error());
    }
    return std::unique_ptr<EncodedPictureSource>(
        new EncodedPictureSource(std::move(encoder).value()));
}

std::vector<uint8_t> EncodedPictureSource::nextAccessUnit(bool keyframeWanted) {
    // Queued units go out first to keep stream order, so keyframeWanted reaches the encoder only
    // on a refill.
    if (pending_.empty()) {
        for (auto& unit : encoder_->encodeNext(keyframeWanted)) {
            pending_.push_back(std::move(unit));
        }
    }
    if (pending_.empty()) {
        return {};
    }
    std::vector<uint8_t> unit = std::move(pending_.front());
    pending_.pop_front();
    return unit;
}

std::vector<uint8_t> ReplaySource::nextAccessUnit(bool) {
    if (clip_->accessUnits.empty()) {
        return {};
    }
    const auto& unit = clip_->accessUnits[next_];
    // After the last unit comes index 0; the empty check above keeps this modulo from dividing by
    // zero.
    next_ = (next_ + 1) % clip_->accessUnits.size();
    return unit;
}

}  // namespace lumivar::phone
