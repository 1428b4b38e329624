// PreviewPicture: one decoded picture on its way from the display layer's worker to the screen,
// with the moment its sample was enqueued (for the enqueue-to-paint figures) and the flush
// generation it belongs to (pictures of an older generation are never shown).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

struct AVFrame;

namespace lumivar {

struct PreviewPicture {
    std::shared_ptr<const AVFrame> frame;
    int64_t presentationTimeMs = 0;
    std::chrono::steady_clock::time_point enqueuedAt;
    uint64_t generation = 0;
};

}  // namespace lumivar
