// PreviewPlayback: recorded samples played through the preview's display layer in a window, at
// their frame rate, as the link would deliver them on the UI thread, with the figures of what
// reached the screen: frames painted, the time from enqueue to the screen, CPU per frame, drops.
// A picture is on the screen once the paint that first drew it has been flushed to the window
// and, on X11, the server has answered a request sent after the flush (it handles requests in
// order, so its copy of the picture is done). For
// the preview's benchmark, which (outside companion/) includes no Qt: this header names none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/sample_buffer.h"

namespace lumivar {

struct PlaybackFigures {
    std::string drawing;  // the drawing and, for OpenGL, its renderer
    double seconds = 0;   // from the first measured sample's enqueue to the end
    uint64_t enqueued = 0;
    uint64_t decoded = 0;
    uint64_t painted = 0;  // of the samples enqueued, pictures that reached the screen
    uint64_t droppedBehind = 0;
    uint64_t replacedUnpainted = 0;
    uint64_t refused = 0;
    int mostFrameThreads = 0;  // the decoder's, during the play
    uint64_t heldAtEnd = 0;    // pictures its frame threads still hold when the samples end
    // Enqueue to the screen, one entry per painted picture, in order, and the picture's time.
    std::vector<double> enqueueToScreenMs;
    std::vector<int64_t> presentationTimesMs;
    double cpuSeconds = 0;  // the whole process's, decoding and drawing
};

class PreviewPlayback {
  public:
    // Makes the process's QApplication (on the platform QT_QPA_PLATFORM or the display says).
    PreviewPlayback();
    ~PreviewPlayback();
    PreviewPlayback(const PreviewPlayback&) = delete;
    PreviewPlayback& operator=(const PreviewPlayback&) = delete;

    [[nodiscard]] static bool openGLAvailable();

    // Plays samples (from an IDR picture, looped) at framesPerSecond for warmUpSeconds and then
    // seconds in a window of width x height, drawing with OpenGL or software; the figures are
    // of the samples after the warm-up (in which the decoder finds its threads). everySecond,
    // if given, runs on this thread about once a second of playback with the seconds played.
    // firstDue, if given, is when the first sample is enqueued (the moment a phone sends it to
    // another computer too), else as soon as the window shows.
    [[nodiscard]] PlaybackFigures play(
        const std::vector<CFRef<CMSampleBufferRef>>& samples, double framesPerSecond,
        double seconds, bool openGL, double warmUpSeconds = 0,
        const std::function<void(double)>& everySecond = {}, int width = 1280, int height = 720,
        std::optional<std::chrono::steady_clock::time_point> firstDue = std::nullopt);

  private:
    struct Application;
    std::unique_ptr<Application> application_;
};

}  // namespace lumivar
