#include "companion/preview/preview_playback.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <ctime>

#include "companion/preview/sample_display_layer.h"
#include "companion/preview/yuv_gl_widget.h"

namespace lumivar {

struct PreviewPlayback::Application {
    int argc = 1;
    char name[24] = "lumivar-bench-preview";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
};

PreviewPlayback::PreviewPlayback() : application_(std::make_unique<Application>()) {}

PreviewPlayback::~PreviewPlayback() = default;

bool PreviewPlayback::openGLAvailable() {
    return SampleDisplayLayer::openGLAvailable();
}

PlaybackFigures PreviewPlayback::play(const std::vector<CFRef<CMSampleBufferRef>>& samples,
                                      double framesPerSecond, double seconds, bool openGL,
                                      const std::function<void(double)>& everySecond, int width,
                                      int height) {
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
    layer->setPaintObserver([&figures](const PreviewPicture& picture) {
        figures.enqueueToPaintMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - picture.enqueuedAt).count());
    });
    window.show();
    QApplication::processEvents();

    const auto interval = std::chrono::duration<double>(1.0 / framesPerSecond);
    const auto total = static_cast<uint64_t>(seconds * framesPerSecond);
    const std::clock_t cpuStart = std::clock();
    const Clock::time_point start = Clock::now();
    uint64_t next = 0;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setSingleShot(true);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Every sample that is due goes now, as the link hands over what arrived meanwhile.
        while (next < total && Clock::now() >= start + std::chrono::duration_cast<Clock::duration>(
                                                           interval * next)) {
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
        return next >= total && now.handled + now.droppedBehind == now.enqueued &&
               now.painted + now.replacedUnpainted == now.decoded;
    };
    const Clock::time_point deadline =
        start +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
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
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const SampleDisplayLayer::Counters counters = layer->counters();
    figures.enqueued = counters.enqueued;
    figures.decoded = counters.decoded;
    figures.painted = counters.painted;
    figures.droppedBehind = counters.droppedBehind;
    figures.replacedUnpainted = counters.replacedUnpainted;
    figures.refused = counters.refused;
    layer.reset();
    return figures;
}

}  // namespace lumivar
