/*
 * Draws a frame's number into the top of its luma plane as black and white blocks, reads it back
 * from a decoded picture, and encodes a numbered H.264 clip. Drawing and reading share the same
 * band and block geometry, so a change to either helper changes both sides together. The clip
 * builder paints and encodes the pictures, then maps the last 16 bytes of each access unit to its
 * index. A consumer thus has two ways to the same number: from pixels with readFrameNumber, from
 * compressed bytes with clipNumberOfTail.
 */
#include "bench/serve_clip.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "shared/video/testing/h264_encoder.h"

namespace lumivar::bench {
namespace {

// Eight bits hold 0 to 255, so kClipFrames must not grow past 256.
constexpr int kBits = 8;
constexpr int kBlocks = 2 * kBits;
constexpr uint8_t kWhite = 235;
constexpr uint8_t kBlack = 16;
// A block reads as a bit only this far from the middle grey: the encoder's loss and a colour
// conversion move a flat block by a few levels, a picture without a number is not flat there.
constexpr int kMargin = 48;

// An eighth of the picture, 90 rows of 720; heights under 16 still get the two rows that
// readFrameNumber demands.
int bandHeight(int height) {
    return std::max(2, height / 8);
}

// Multiplying before dividing spreads the remainder: at width 100 the blocks start at 0, 6, 12,
// 18, 25. Block kBlocks gives width itself, so it serves as the last right edge.
int blockLeft(int block, int width) {
    return block * width / kBlocks;
}

// Bit i of the number, then its complement: a flipped block breaks the pair.
bool blockIsWhite(int block, int number) {
    // Number 5 makes blocks 0 and 2 white and their partners 8 and 10 black; higher bits than the
    // eighth are ignored.
    const bool bit = ((number >> (block % kBits)) & 1) != 0;
    return block < kBits ? bit : !bit;
}

// Moving ramps and a little noise outside the band, so that the encoder spends about as many bits
// as on a camera's picture and no two pictures are alike.
void paint(const testing::PicturePlanes& picture, uint64_t frameNumber) {
    const auto& luma = picture.planes[0];
    const int band = bandHeight(luma.height);
    drawFrameNumber(luma.data, luma.stride, luma.width, luma.height,
                    static_cast<int>(frameNumber % kClipFrames));
    // Seeding from the frame number makes a picture's noise repeatable from run to run; the
    // unsigned arithmetic wraps by definition.
    uint32_t noise = static_cast<uint32_t>(frameNumber) * 2654435761u + 1u;
    for (int y = band; y < luma.height; ++y) {
        uint8_t* row = luma.data + static_cast<ptrdiff_t>(y) * luma.stride;
        for (int x = 0; x < luma.width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int ramp = (x + y + 4 * static_cast<int>(frameNumber)) & 0x7f;
            // The ramp adds at most 127 and the top four noise bits at most 15, so the sum stays
            // within 64 to 206 and fits a byte.
            row[x] = static_cast<uint8_t>(64 + ramp + static_cast<int>(noise >> 28));
        }
    }
    for (size_t p = 1; p < 3; ++p) {
        const auto& chroma = picture.planes[p];
        for (int y = 0; y < chroma.height; ++y) {
            uint8_t* row = chroma.data + static_cast<ptrdiff_t>(y) * chroma.stride;
            // Scales the band to the chroma height: 90 of 720 luma rows become 45 of 360, plus one
            // row to cover rounding. Neutral chroma there keeps the blocks grey.
            const int chromaBand = bandHeight(luma.height) * chroma.height / luma.height + 1;
            for (int x = 0; x < chroma.width; ++x) {
                row[x] = y < chromaBand
                             ? 128
                             : static_cast<uint8_t>(96 + ((x * static_cast<int>(p) + y +
                                                           static_cast<int>(frameNumber)) &
                                                          0x3f));
            }
        }
    }
}

// Needs at least 16 bytes, or the copy starts before the span; both callers check the size first.
std::array<uint8_t, 16> tailOf(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 16> tail{};
    std::copy(bytes.end() - static_cast<ptrdiff_t>(tail.size()), bytes.end(), tail.begin());
    return tail;
}

}  // namespace

ServeClip makeServeClip(int width, int height, int bitsPerSecond, const testing::Painter& scene,
                        double rateWindowSeconds) {
    testing::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frames = kClipFrames;
    settings.framesPerSecond = 30;
    settings.tune = "zerolatency";
    settings.keyframeInterval = 30;
    const int kbits = bitsPerSecond / 1000;
    // With 2,500,000 bits per second and half a second, rate and maximum are 2500 kbit/s and the
    // buffer 1250 kbit. Without B pictures the coding order is the display order, which the
    // numbering by index below relies on.
    settings.x264Params =
        "bframes=0:bitrate=" + std::to_string(kbits) + ":vbv-maxrate=" + std::to_string(kbits) +
        ":vbv-bufsize=" + std::to_string(std::max(1, static_cast<int>(kbits * rateWindowSeconds)));
    if (scene) {
        settings.painter = [scene](const testing::PicturePlanes& picture, uint64_t frameNumber) {
            // The scene paints first, so whatever it puts in the band's luma is overwritten by the
            // number.
            scene(picture, frameNumber);
            const auto& luma = picture.planes[0];
            drawFrameNumber(luma.data, luma.stride, luma.width, luma.height,
                            static_cast<int>(frameNumber % kClipFrames));
        };
    } else {
        settings.painter = paint;
    }
    ServeClip clip;
    clip.width = width;
    clip.height = height;
    clip.accessUnits = testing::encodeH264Clip(settings);
    // A missing or extra unit would shift the indexes away from the numbers drawn in the pictures.
    if (clip.accessUnits.size() != static_cast<size_t>(kClipFrames)) {
        throw std::runtime_error("the encoder gave " + std::to_string(clip.accessUnits.size()) +
                                 " access units for " + std::to_string(kClipFrames) + " pictures");
    }
    for (size_t i = 0; i < clip.accessUnits.size(); ++i) {
        const auto& unit = clip.accessUnits[i];
        // The size test must come first because tailOf needs 16 bytes. emplace refuses a key
        // already present, which would make the lookup by tail ambiguous.
        if (unit.size() < 16 ||
            !clip.numberByTail.emplace(tailOf(unit), static_cast<int>(i)).second) {
            throw std::runtime_error("two access units of the clip end alike");
        }
    }
    return clip;
}

std::optional<int> clipNumberOfTail(const ServeClip& clip, std::span<const uint8_t> bytes) {
    if (bytes.size() < 16) {
        return std::nullopt;
    }
    const auto found = clip.numberByTail.find(tailOf(bytes));
    if (found == clip.numberByTail.end()) {
        return std::nullopt;
    }
    return found->second;
}

void drawFrameNumber(uint8_t* luma, int stride, int width, int height, int number) {
    const int band = bandHeight(height);
    for (int y = 0; y < band; ++y) {
        uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
        for (int block = 0; block < kBlocks; ++block) {
            const uint8_t level = blockIsWhite(block, number) ? kWhite : kBlack;
            // Each block ends where the next begins, so the blocks cover the row up to width and
            // leave any stride padding alone.
            std::fill(row + blockLeft(block, width), row + blockLeft(block + 1, width), level);
        }
    }
}

std::optional<int> readFrameNumber(const uint8_t* luma, int stride, int width, int height) {
    const int band = bandHeight(height);
    // Under 16 samples across, some blocks would have no width.
    if (width < kBlocks || band < 2) {
        return std::nullopt;
    }
    int number = 0;
    bool white[kBlocks] = {};
    for (int block = 0; block < kBlocks; ++block) {
        // The mean of the block's middle, away from the edges the encoder blurs.
        const int left = blockLeft(block, width);
        const int right = blockLeft(block + 1, width);
        // Keeps the middle half: an 80-sample block from 0 is read from 20 to 60, in steps of 5,
        // so 8 samples a row. The maximum keeps at least one column in a narrow block.
        const int x0 = left + (right - left) / 4;
        const int x1 = std::max(x0 + 1, right - (right - left) / 4);
        int sum = 0;
        int count = 0;
        for (int y = band / 4; y < std::max(band / 4 + 1, band - band / 4); ++y) {
            const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
            for (int x = x0; x < x1; x += std::max(1, (x1 - x0) / 8)) {
                sum += row[x];
                ++count;
            }
        }
        const int mean = sum / std::max(1, count);
        // Means of 80 or less pass as black and 176 or more as white; one block in between rejects
        // the whole picture.
        if (std::abs(mean - 128) < kMargin) {
            return std::nullopt;
        }
        white[block] = mean > 128;
    }
    for (int bit = 0; bit < kBits; ++bit) {
        if (white[bit] == white[bit + kBits]) {
            return std::nullopt;
        }
        // The result can be any value up to 255, so a caller must still compare it with
        // kClipFrames.
        number |= white[bit] ? (1 << bit) : 0;
    }
    return number;
}

}  // namespace lumivar::bench
