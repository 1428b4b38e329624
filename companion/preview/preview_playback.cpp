#include "companion/preview/preview_playback.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

extern "C" {
#include <xcb/xcb.h>
}

#include "companion/preview/sample_display_layer.h"
#include "companion/preview/yuv_gl_widget.h"

namespace lumivar {

struct PreviewPlayback::Application {
    int argc = 1;
    char name[24] = "lumivar-bench-preview";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
};

namespace {

// Returns once the X server has handled every request this process sent before (no X server:
// at once).
void waitForTheDisplay() {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

PreviewPlayback::PreviewPlayback() : application_(std::make_unique<Application>()) {}

PreviewPlayback::~PreviewPlayback() = default;

bool PreviewPlayback::openGLAvailable() {
    return SampleDisplayLayer::openGLAvailable();
}

PlaybackFigures PreviewPlayback::play(
    const std::vector<CFRef<CMSampleBufferRef>>& samples, double framesPerSecond, double seconds,
    bool openGL, double warmUpSeconds, const std::function<void(double)>& everySecond, int width,
    int height, std::optional<std::chrono::steady_clock::time_point> firstDue) {
    using Clock = std::chrono::steady_clock;
    PlaybackFigures figures;
    if (samples.empty() || !(framesPerSecond > 0)) {
        return figures;
    }
    QString description;
    figures.drawing = openGL && YuvGlWidget::openGLAvailable(description)
                          ? "OpenGL, " + description.toStdString()
                          : "software";
    QWidget window;
    window.resize(width, height);
    auto layer = std::make_unique<SampleDisplayLayer>(openGL ? PreviewDrawing::openGL
                                                             : PreviewDrawing::software);
    layer->hostIn(&window);
    // The paint's flush to the window follows in the same event; what runs queued behind it
    // sees the flush done.
    std::vector<PreviewPicture> flushing;
    // Set when the first measured sample is enqueued; pictures of earlier ones are not counted.
    Clock::time_point measuredFrom = Clock::time_point::max();
    layer->setPaintObserver([&](const PreviewPicture& picture) {
        if (picture.enqueuedAt < measuredFrom) {
            return;
        }
        flushing.push_back(picture);
        if (flushing.size() > 1) {
            return;
        }
        QMetaObject::invokeMethod(
            &window,
            [&figures, &flushing] {
                waitForTheDisplay();
                const Clock::time_point shown = Clock::now();
                for (const PreviewPicture& painted : flushing) {
                    figures.enqueueToScreenMs.push_back(
                        std::chrono::duration<double, std::milli>(shown - painted.enqueuedAt)
                            .count());
                    figures.presentationTimesMs.push_back(painted.presentationTimeMs);
                }
                flushing.clear();
            },
            Qt::QueuedConnection);
    });
    window.show();
    QApplication::processEvents();

    const auto interval = std::chrono::duration<double>(1.0 / framesPerSecond);
    const auto warmUp = static_cast<uint64_t>(std::max(0.0, warmUpSeconds) * framesPerSecond);
    const auto total = warmUp + static_cast<uint64_t>(seconds * framesPerSecond);
    std::clock_t cpuStart = std::clock();
    const Clock::time_point start = firstDue.value_or(Clock::now());
    SampleDisplayLayer::Counters before;
    uint64_t next = 0;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setSingleShot(true);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Every sample that is due goes now, as the link hands over what arrived meanwhile.
        while (next < total && Clock::now() >= start + std::chrono::duration_cast<Clock::duration>(
                                                           interval * next)) {
            if (next == warmUp) {
                before = layer->counters();
                cpuStart = std::clock();
                measuredFrom = Clock::now();
            }
            layer->enqueue(samples[next % samples.size()].get());
            ++next;
        }
        if (next < total) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(interval * next);
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
            feeder.start(static_cast<int>(std::max<int64_t>(0, wait.count())));
        }
    });
    feeder.start(0);
    // Until every sample is fed, then until the last pictures are through.
    const auto settled = [&] {
        const SampleDisplayLayer::Counters now = layer->counters();
        figures.mostFrameThreads = std::max(figures.mostFrameThreads, now.frameThreads);
        return next >= total && now.handled + now.droppedBehind == now.enqueued &&
               now.painted + now.replacedUnpainted == now.decoded && flushing.empty();
    };
    const Clock::time_point deadline = start +
                                       std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(warmUpSeconds + seconds)) +
                                       std::chrono::seconds(10);
    QEventLoop loop;
    QTimer watch;
    double reported = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const double played = std::chrono::duration<double>(Clock::now() - start).count();
        if (everySecond && played >= reported + 1.0) {
            reported = played;
            everySecond(played);
        }
        if (settled() || Clock::now() >= deadline) {
            loop.quit();
        }
    });
    watch.start(10);
    loop.exec();
    watch.stop();
    feeder.stop();
    // A last flush's wait may still be queued.
    QApplication::processEvents();
    figures.seconds = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
    figures.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const SampleDisplayLayer::Counters counters = layer->counters();
    figures.enqueued = counters.enqueued - before.enqueued;
    figures.decoded = counters.decoded - before.decoded;
    figures.painted = figures.enqueueToScreenMs.size();
    figures.droppedBehind = counters.droppedBehind - before.droppedBehind;
    figures.replacedUnpainted = counters.replacedUnpainted - before.replacedUnpainted;
    figures.refused = counters.refused - before.refused;
    figures.heldAtEnd = static_cast<uint64_t>(std::max(counters.frameThreads - 1, 0));
    layer.reset();
    return figures;
}

}  // namespace lumivar
